// calcivo: the math input bridge, without a window.  MathML from an input source (the input
// window, files, standard input) is turned into TeX with the stylesheet "mmltex.xsl" of the TeX
// tree and sent to the program that started calcivo ("-m " and the TeX, one Execute on the topic
// "CommandLine" of its service).
//
// Library calcivo_core: libxml2 and libxslt for the conversion, the library (Parvex) for the log
// and the stylesheet's search, the forwarding client (shell/forward.h) for the send.  Everything
// runs on one thread (the GUI thread when there is a window).
//
// Texts are UTF-8 throughout; where the log shows "UTF-16 units" they are the units of the text's
// UTF-16 form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace calcivo {

constexpr const char* kSender = "Calcivo: ";
// The request that finds the stylesheet: section, <search path>, file name.
constexpr const char* kStylesheetRequest = "Calcivo<$TEXMF/Calcivo//>mmltex.xsl";
constexpr const char* kTopic = "CommandLine";
constexpr const char* kCaption = "Handwritten Math Input";
constexpr const char* kNoInputText =
    "Can't create CalcivoConrol instance\nIt is probablt the feature is not supported under your system.";
constexpr const char* kErrorTitle = "Calcivo Error";

// A command-line word, and a log line, keep at most this many bytes.
constexpr size_t kMaxWord = 511;
constexpr size_t kMaxLogText = 511;
// MathML longer than this is not parsed (it is sent as it stands).
constexpr size_t kMaxMathML = 1 << 20;

// ---- Command line --------------------------------------------------------------------------

struct Settings {
  uint64_t callerWindow = 0;        // "-w<id>": the caller's window id (0: none)
  std::string service;              // "-w<id>/<service>": its service ("" : nothing is sent)
  bool closeAfterInsert = false;    // "-c"
  std::vector<std::string> files;   // "--mathml FILE" in order ("-" is standard input)
  bool print = false;               // "--print": every text that an insert sends, on stdout
  bool help = false;                // "-h", "--help"
  std::string usageError;           // non-empty: bad usage (the program ends with 2)
  std::vector<std::string> unknown; // other '-' words, logged as "Unknown argument: "
  std::vector<std::string> ignored; // words without '-', logged as "Ignored argument: "
};

// The words as argv gives them (without the program's name); each is cut to kMaxWord bytes
// (at a character boundary) before it is looked at.
Settings Parse_Command_Line(const std::vector<std::string>& words);

// ---- Log ---------------------------------------------------------------------------------------

// The store's level of a log text: 2 for texts beginning with "Run", "Open" or "Launch", else 3
// when it contains "WARNING", 4 when it contains "ERROR", else 1.
int Calcivo_Log_Level(const std::string& text);
// The text and the second text joined and cut to kMaxLogText bytes at a character boundary.
std::string Calcivo_Log_Text(const std::string& text, const std::string& more);
// Logs the joined text with the sender "Calcivo: " (a long text runs over several slots).
void Calcivo_Log(const std::string& text, const std::string& more = std::string());

// The 8-bit form of a text for the log: characters below 128 as they are, every other UTF-16
// unit as "&#x0" and four lower-case hexadecimal digits (bytes that are no UTF-8 stand as
// U+FFFD).  Stops before the first character whose form would pass `limit` bytes, so that no
// form is cut and no surrogate pair is split.
std::string Wide_Log_Form(const std::string& utf8, size_t limit);
// Logs the text and the 8-bit form of `wide`, converting no more than Calcivo_Log keeps.
void Calcivo_Log_Wide(const std::string& text, const std::string& wide);

// Where the "Failed to load" lines go besides the log (standard error unless set; tests).
void Set_Error_Stream(std::function<void(const std::string&)> sink);

// ---- MathML to TeX -----------------------------------------------------------------------------

// The converter: the stylesheet parsed once, each MathML text parsed and transformed.
//
// MathML is untrusted: it is parsed without network access, without entity substitution and
// without loading any DTD (entity references that remain are dropped, so no entity's text enters
// the transform), within libxml2's nesting limit and kMaxMathML bytes; the transform may not
// write files, make folders or use the network, and reads no file but the stylesheet.  A
// transform that fails (or recurses past libxslt's depth limit) gives no TeX.
class MML2TEX {
 public:
  // The stylesheet found with Find_Stylesheet.
  MML2TEX();
  // The stylesheet at this path (tests, benchmarks).
  explicit MML2TEX(const std::string& stylesheetPath);
  ~MML2TEX();
  MML2TEX(const MML2TEX&) = delete;
  MML2TEX& operator=(const MML2TEX&) = delete;

  // Asks the library for kStylesheetRequest and logs the reply; the reply is the path, or a
  // bracketed text when there is none.
  static std::string Find_Stylesheet();

  // Whether the stylesheet loaded (else Convert gives no TeX).
  bool Ready() const;
  // The TeX of a MathML text, or none.  An empty result counts as none.
  std::optional<std::string> Convert(const std::string& mathml);
  // Why the last Convert gave no TeX ("" after a success).
  const std::string& Last_Failure() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- Inserting and sending -------------------------------------------------------------------

// The input source's two events.  Insert hands over a MathML text; a true OnInsert result closes
// at once.  Close hides the source (the hook) and sets the done flag.
class MICEventHandler {
 public:
  virtual ~MICEventHandler() = default;
  void Insert(const std::string& mathml);
  void Close();
  bool Done() const { return done_; }
  // What hides the input source (the window); none for files.
  std::function<void()> hide;

 protected:
  virtual bool OnInsert(const std::string& mathml) = 0;

 private:
  bool done_ = false;
};

// The bridge of one run: the converter and the sink.  OnInsert converts, logs "MathML: " and
// "TeX: " (8-bit forms), sends the TeX (or, without TeX, the MathML) with Send_TeX, prints it
// with --print, and returns the close-after-insert flag.
class MainWindow : public MML2TEX, public MICEventHandler {
 public:
  explicit MainWindow(const Settings& settings) : settings_(settings) {}
  MainWindow(const Settings& settings, const std::string& stylesheetPath)
      : MML2TEX(stylesheetPath), settings_(settings) {}
  // Where --print writes (standard output unless set; tests).
  std::function<void(const std::string&)> print;

 protected:
  bool OnInsert(const std::string& mathml) override;

 private:
  Settings settings_;
};

// Sends "-m " and the text to the caller's service; nothing without a caller window or a
// service.  The caller presents its own frame when a command line reaches it.
void Send_TeX(const Settings& settings, const std::string& text);

// One Execute of `command` to `service` on `topic` through the forwarding client, with the log
// lines of each step; the outcome is only logged.  A service nobody serves gives the warning
// "No connection, then no Server launched (?)".
void DDE_Execute(const std::string& service, const std::string& topic, const std::string& command);

// ---- Placing the window ----------------------------------------------------------------------

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
// Where the input window goes so that its centre is the caller's: its left and top after a move
// by caller left - left + (caller width - width) / 2 and the same downwards (whole-number
// division, so a caller smaller than the window has it reach beyond its edges).
Rect Centre_Over(const Rect& caller, const Rect& window);

}  // namespace calcivo
