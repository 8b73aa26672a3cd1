// Making Docurra.ini and the keyword files for the documentation tree of the TeX installation.
#include <algorithm>
#include <filesystem>
#include <strings.h>
#include <system_error>

#include "docurra/catalogue.h"
#include "platform/savefile.h"

namespace fs = std::filesystem;

namespace docurra {

namespace {

// Creates the folders above the path, then writes through SaveFile. Commit is reached only when
// Begin and the complete Write succeeded. The folder step's own error is not examined; a failure
// is reported through SaveFile's message, with the path in front.
bool Save(const std::string& path, const std::string& text, std::string& error) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  platform::SaveFile save;
  if (save.Begin(path) && save.Write(text.data(), text.size()) && save.Commit("")) return true;
  error = path + ": " + save.Error();
  return false;
}

std::string Base(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Counts slashes, so "latex/ae/ae.pdf" has depth 2. Preferred_Document uses it to favour files
// nearer the top.
size_t Depth(const std::string& path) { return static_cast<size_t>(std::count(path.begin(), path.end(), '/')); }

bool IsPdf(const std::string& name) {
  // The name must be longer than the extension, so a file called just ".pdf" is not taken.
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".pdf") == 0;
}

}  // namespace

// Makes a keyword fit to stand as an INI key: letters, digits, '.', '-' and '_' stay, and any
// other byte becomes '#' with two hex digits. '#' itself turns into "#23" and '=' into "#3D", so
// neither can be mistaken for syntax. UTF-8 characters are encoded byte by byte. Decode_Key
// reverses this for up to 63 decoded bytes.
std::string Encode_Key(const std::string& keyword) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : keyword) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('#');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Chooses one PDF for a package, or returns an empty string if there is none. The order of the
// forms counts before depth: for "ae", a deeply nested "ae.pdf" still beats "ae-doc.pdf" at the
// top. Within one form the shallowest path wins, and the first one met on a tie.
std::string Preferred_Document(const std::string& package, const std::vector<DocFile>& pdfs) {
  static const char* const kForms[] = {"",       "-doc",  "doc",       "-manual",       "-guide", "_doc",
                                       "-en",    "-user", "-userguide", "-documentation"};
  for (const char* form : kForms) {
    const std::string want = package + form + ".pdf";
    const DocFile* best = nullptr;
    for (const DocFile& f : pdfs)
      if (strcasecmp(Base(f.path).c_str(), want.c_str()) == 0 && (!best || Depth(f.path) < Depth(best->path)))
        best = &f;
    if (best) return best->path;
  }
  // With no file name of a known form, the largest PDF is taken. Equal sizes are settled by the
  // smaller path, so the result does not depend on the order of the directory walk.
  const DocFile* largest = nullptr;
  for (const DocFile& f : pdfs)
    if (!largest || f.size > largest->size || (f.size == largest->size && f.path < largest->path)) largest = &f;
  return largest ? largest->path : std::string();
}

// Returns the number of packages entered, not counting the two help pages, or -1 with the reason
// in error. Files written before a failure stay in place.
int Make_Catalogue(const std::string& docTree, const std::string& dir, const std::string& helpDir,
                   std::string& error) {
  std::error_code ec;
  std::vector<std::pair<std::string, std::string>> packages;  // folder/package, document
  std::vector<std::string> folders;
  // a machine without the documentation tree gets a catalogue of the suite's own pages
  if (fs::is_directory(docTree, ec)) {
    for (const auto& top : fs::directory_iterator(docTree, ec))
      if (top.is_directory(ec)) folders.push_back(top.path().filename().string());
  }
  ec.clear();
  // Directories are listed in no particular order; sorting folders and packages keeps the order of
  // the catalogue's entries stable from run to run.
  std::sort(folders.begin(), folders.end());
  for (const std::string& folder : folders) {
    std::vector<std::string> names;
    for (const auto& p : fs::directory_iterator(fs::path(docTree) / folder, ec))
      if (p.is_directory(ec)) names.push_back(p.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& package : names) {
      std::vector<DocFile> pdfs;
      const fs::path root = fs::path(docTree) / folder / package;
      // An error in opening or advancing the walk ends it for this package only, and the PDFs
      // gathered so far are still considered. Folders that may not be entered are skipped.
      for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || !IsPdf(it->path().filename().string())) continue;
        // Paths are kept relative to the documentation tree, because Find_Document later looks for
        // them below the format's top folders.
        const std::string relative = fs::relative(it->path(), docTree, ec).string();
        pdfs.push_back({relative, static_cast<unsigned long long>(it->file_size(ec))});
      }
      ec.clear();
      const std::string doc = Preferred_Document(package, pdfs);
      if (!doc.empty()) packages.push_back({folder + ">" + package, doc});
    }
  }
  std::string ini =
      "; The documents of the TeX tree's documentation, one per package (made by docurra "
      "--make-catalogue).\n[Setup]\nTrace=0\nRoot=\n\n[DOC]\n";
  ini += "Varnel>Help>docurra.html=varnel/docurra.html\n";
  ini += "Varnel>Help>quorvel.html=varnel/quorvel.html\n";
  // For package "ae" in "latex" with "latex/ae/ae.pdf", the line is
  // "latex>ae>ae.pdf=latex/ae/ae.pdf".
  for (const auto& [label, doc] : packages) ini += label + ">" + Base(doc) + "=" + doc + "\n";
  ini += "\n[Extensions]\n";
  if (!Save(dir + "/Docurra/Docurra.ini", ini, error)) return -1;
  for (const auto& [label, doc] : packages) {
    const std::string package = label.substr(label.find('>') + 1);
    // Cutting four characters is sound because IsPdf admitted only names ending in ".pdf". The
    // result is the name Load_Document_Index derives from the same document.
    std::string ddf = doc.substr(0, doc.size() - 4) + ".ddf";
    if (!Save(dir + "/doc/" + ddf, "[Keywords]\n" + Encode_Key(package) + "=page=1\n", error)) return -1;
  }
  for (const char* page : {"docurra", "quorvel"}) {
    const std::string source = helpDir + "/" + page + ".html";
    fs::create_directories(dir + "/doc/varnel", ec);
    // The copy sets ec anew, so the test below concerns the copy, not the folder creation before
    // it. A missing help page therefore ends the run with -1.
    fs::copy_file(source, dir + "/doc/varnel/" + page + ".html", fs::copy_options::overwrite_existing, ec);
    if (ec) {
      error = source + ": " + ec.message();
      return -1;
    }
  }
  // These keywords begin with '.', the mark by which Docurra_Command opens a target directly
  // instead of searching.
  if (!Save(dir + "/doc/varnel/docurra.ddf", "[Keywords]\n.VRL.Help=help\n", error) ||
      !Save(dir + "/doc/varnel/quorvel.ddf", "[Keywords]\n.VRL.Quorvel=quorvel\n", error))
    return -1;
  return static_cast<int>(packages.size());
}

}  // namespace docurra
