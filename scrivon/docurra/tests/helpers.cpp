/*
 * Builds the raw bytes of Word Index files, catches log lines and places temporary files for the
 * docurra tests. RefRecord makes single reference records, and RawIndex::Build lays them out
 * behind the word sections and names without checking them, so a test can also produce files that
 * a reader must refuse. LogCapture listens to the log for as long as it lives.
 */
#include <unistd.h>

#include "docurra/log.h"
#include "docurra_tests.h"
#include "testsupport.h"

namespace {
// Appends the low bytes of v, high byte first: 0x8003 in two bytes is 80 03.
void Put(std::string& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace

std::string RawIndex::Build() const {
  std::string out = "WX";
  out.push_back(static_cast<char>(minL));
  out.push_back(static_cast<char>(maxL));
  // The section table has one entry more than there are lengths, and the name table one more than
  // there are names, so each end is the next start. One length and three names give 4 + 8 + 2 + 12
  // = 26.
  const size_t header = 4 + 4 * static_cast<size_t>(maxL - minL + 2) + 2 + 3 * (names.size() + 1);
  std::vector<std::string> bodies;
  for (int L = minL; L <= maxL; ++L) {
    std::string body;
    const size_t s = static_cast<size_t>(L - minL);
    if (s < sections.size())
      for (const auto& [word, ref] : sections[s]) {
        body += word;
        Put(body, static_cast<uint32_t>(ref), 4);  // patched below
        body.push_back('\0');
      }
    if (s < trailing.size()) body += trailing[s];
    bodies.push_back(body);
  }
  size_t at = header;
  for (int L = minL; L <= maxL + 1; ++L) {
    Put(out, static_cast<uint32_t>(at), 4);
    if (L <= maxL) at += bodies[static_cast<size_t>(L - minL)].size();
  }
  Put(out, static_cast<uint32_t>(names.size()), 2);
  size_t nameAt = at;
  for (const std::string& n : names) {
    Put(out, static_cast<uint32_t>(nameAt), 3);
    nameAt += n.size();
  }
  Put(out, static_cast<uint32_t>(nameAt), 3);
  std::vector<uint32_t> refAt;
  size_t r = nameAt;
  for (const std::string& ref : refs) {
    refAt.push_back(static_cast<uint32_t>(r));
    r += ref.size();
  }
  // patch the offset fields: k + 1 names refs[k]
  for (int L = minL; L <= maxL; ++L) {
    std::string& body = bodies[static_cast<size_t>(L - minL)];
    const size_t s = static_cast<size_t>(L - minL);
    if (s >= sections.size()) continue;
    for (size_t k = 0; k < sections[s].size(); ++k) {
      const int ref = sections[s][k].second;
      std::string field;
      Put(field, ref > 0 ? refAt[static_cast<size_t>(ref - 1)] : 0, 4);
      // A record is the word, four offset bytes and a NUL, L + 5 bytes in all; trailing bytes stay
      // behind the last record.
      body.replace(k * static_cast<size_t>(L + 5) + static_cast<size_t>(L), 4, field);
    }
    out += body;
  }
  for (const std::string& n : names) out += n;
  for (const std::string& ref : refs) out += ref;
  return out;
}

std::string RefRecord(const std::string& label, const std::vector<uint32_t>& values) {
  std::string entries;
  for (uint32_t v : values) Put(entries, v, 2);
  std::string out;
  out.push_back(static_cast<char>(label.size()));
  // The size field counts bytes, so five values give 10.
  Put(out, static_cast<uint32_t>(entries.size()), 3);
  return out + label + entries;
}

LogCapture::LogCapture() {
  docurra::Set_Log_Observer([this](const std::string& line, int) { lines.push_back(line); });
}
// The observer holds this object's address, so it must go first.
LogCapture::~LogCapture() { docurra::Set_Log_Observer(nullptr); }
bool LogCapture::Has(const std::string& part) const {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

std::string TempFile(const std::string& name, const std::string& bytes) {
  static std::string dir = testsupport::MakeTempDir("docurra");
  const std::string path = dir + "/" + name;
  testsupport::WriteFile(path, bytes);
  return path;
}

std::string DocurraProgram() { return testsupport::InstallationTree() + "/bin/docurra"; }
