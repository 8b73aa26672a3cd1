// MathML to TeX through libxml2 and libxslt.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include "Parvex.h"
#include "calcivo/calcivo.h"
#include "internal.h"

namespace calcivo {

namespace {

// Untrusted MathML: no network, no entity substitution, no DTD loaded (nor its default
// attributes), CDATA as plain text; libxml2's nesting limit stays (no XML_PARSE_HUGE).
constexpr int kSourceOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA;
// The installation's own stylesheet: character and entity references as any XSLT processor
// reads a stylesheet, but still never from the network.
constexpr int kStylesheetOptions = XML_PARSE_NOENT | XML_PARSE_NOCDATA | XML_PARSE_NONET;
// Error texts kept of one parse or transform.
constexpr size_t kMaxReason = 2048;

// Collects what libxml2 and libxslt report during one call, instead of their printing it: the
// first error's message becomes the failure's reason.  Both libraries keep their handlers per
// thread; the previous ones are put back at the end.
class ErrorCapture {
 public:
  ErrorCapture() {
    xmlSetStructuredErrorFunc(this, &ErrorCapture::Structured);
    xmlSetGenericErrorFunc(this, &ErrorCapture::Generic);
    xsltSetGenericErrorFunc(this, &ErrorCapture::Generic);
  }
  ~ErrorCapture() {
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, nullptr);
    xsltSetGenericErrorFunc(nullptr, nullptr);
  }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  std::string Reason(const char* otherwise) const { return first_.empty() ? otherwise : first_; }

 private:
  static void Structured(void* self, xmlErrorPtr error) {
    if (!error || error->level < XML_ERR_ERROR || !error->message) return;
    auto* me = static_cast<ErrorCapture*>(self);
    if (!me->first_.empty()) return;
    std::string text = error->message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (error->line > 0) text = "line " + std::to_string(error->line) + ": " + text;
    me->first_ = text.substr(0, kMaxReason);
  }
  // libxslt's (and libxml2's older) printf-style reports, which arrive in pieces.
  static void Generic(void* self, const char* format, ...) {
    auto* me = static_cast<ErrorCapture*>(self);
    if (!me->first_.empty() || me->pieces_.size() >= kMaxReason) return;
    char piece[512];
    va_list args;
    va_start(args, format);
    vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    me->pieces_ += piece;
    size_t end = me->pieces_.find('\n');
    if (end != std::string::npos) me->first_ = me->pieces_.substr(0, end);
  }

  std::string first_, pieces_;
};

// No external entity or DTD of a MathML text is ever loaded (the options already ask for none;
// this holds even where libxml2 would otherwise try).
xmlParserInputPtr RefuseLoad(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

class RefuseExternal {
 public:
  RefuseExternal() : previous_(xmlGetExternalEntityLoader()) { xmlSetExternalEntityLoader(RefuseLoad); }
  ~RefuseExternal() { xmlSetExternalEntityLoader(previous_); }
  RefuseExternal(const RefuseExternal&) = delete;
  RefuseExternal& operator=(const RefuseExternal&) = delete;

 private:
  xmlExternalEntityLoader previous_;
};

// Entity references that stayed in the tree would still hand their entity's text to the
// transform: they go, whatever their entity is.
void DropEntityReferences(xmlNodePtr node) {
  while (node) {
    xmlNodePtr next = node->next;
    if (node->type == XML_ENTITY_REF_NODE) {
      xmlUnlinkNode(node);
      xmlFreeNode(node);
    } else {
      if (node->type == XML_ELEMENT_NODE)
        for (xmlAttrPtr a = node->properties; a; a = a->next) DropEntityReferences(a->children);
      if (node->type != XML_DTD_NODE && node->type != XML_ENTITY_DECL) DropEntityReferences(node->children);
    }
    node = next;
  }
}

// The transform reads no file but the stylesheet itself.
int ReadOnlyTheStylesheet(xsltSecurityPrefsPtr, xsltTransformContextPtr ctxt, const char* value) {
  if (!ctxt || !ctxt->style || !ctxt->style->doc || !ctxt->style->doc->URL || !value) return 0;
  const char* self = reinterpret_cast<const char*>(ctxt->style->doc->URL);
  if (!strncmp(value, "file://", 7)) value += 7;
  return strcmp(value, self) == 0 ? 1 : 0;
}

}  // namespace

struct MML2TEX::Impl {
  std::string path;
  xsltStylesheetPtr style = nullptr;
  xsltSecurityPrefsPtr prefs = nullptr;
  std::string failure;

  void Load(const std::string& stylesheet) {
    path = stylesheet;
    xmlInitParser();
    prefs = xsltNewSecurityPrefs();
    if (!prefs) return;
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_FILE, ReadOnlyTheStylesheet);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    ErrorCapture errors;
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, kStylesheetOptions);
    if (!doc) {
      Report_Load_Failure(path, errors.Reason("the file cannot be read or is no XML"));
      return;
    }
    style = xsltParseStylesheetDoc(doc);
    if (!style) {
      xmlFreeDoc(doc);
      Report_Load_Failure(path, errors.Reason("no XSLT stylesheet"));
    }
  }
  ~Impl() {
    if (style) xsltFreeStylesheet(style);
    if (prefs) xsltFreeSecurityPrefs(prefs);
  }
};

MML2TEX::MML2TEX() : impl_(new Impl) { impl_->Load(Find_Stylesheet()); }

MML2TEX::MML2TEX(const std::string& stylesheetPath) : impl_(new Impl) { impl_->Load(stylesheetPath); }

MML2TEX::~MML2TEX() = default;

std::string MML2TEX::Find_Stylesheet() {
  const char* reply = TNSFind(kStylesheetRequest);
  std::string path = reply ? reply : "[no reply]";
  Calcivo_Log(std::string(kStylesheetRequest) + " = ", path);
  return path;
}

bool MML2TEX::Ready() const { return impl_->style != nullptr; }

const std::string& MML2TEX::Last_Failure() const { return impl_->failure; }

std::optional<std::string> MML2TEX::Convert(const std::string& mathml) {
  Impl& m = *impl_;
  m.failure.clear();
  if (!m.style) {
    m.failure = "no stylesheet";
    return std::nullopt;
  }
  if (mathml.size() > kMaxMathML) {
    m.failure = "the text has " + std::to_string(mathml.size()) + " bytes, at most " + std::to_string(kMaxMathML) +
                " are converted";
    Calcivo_Log("ERROR: MathML not converted: ", m.failure);
    return std::nullopt;
  }
  ErrorCapture errors;
  xmlDocPtr doc = nullptr;
  {
    RefuseExternal refuse;
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser) {
      m.failure = "no parser";
      return std::nullopt;
    }
    // The transform compares names by address first: the text's names come from a dictionary
    // below the stylesheet's (its own new names go with the document, so that a long session
    // does not grow the stylesheet's).
    if (m.style->dict) {
      if (xmlDictPtr sub = xmlDictCreateSub(m.style->dict)) {
        xmlDictFree(parser->dict);
        parser->dict = sub;
      }
    }
    doc = xmlCtxtReadMemory(parser, mathml.data(), static_cast<int>(mathml.size()), "mathml.xml", nullptr,
                            kSourceOptions);
    xmlFreeParserCtxt(parser);
  }
  if (!doc) {
    m.failure = errors.Reason("the text is no XML");
    Report_Load_Failure(mathml, m.failure);
    return std::nullopt;
  }
  DropEntityReferences(doc->children);

  std::optional<std::string> tex;
  xsltTransformContextPtr run = xsltNewTransformContext(m.style, doc);
  if (!run) {
    m.failure = "no transform";
  } else {
    xsltSetCtxtSecurityPrefs(m.prefs, run);
    xmlDocPtr result = xsltApplyStylesheetUser(m.style, doc, nullptr, nullptr, nullptr, run);
    if (!result || run->state == XSLT_STATE_ERROR || run->state == XSLT_STATE_STOPPED) {
      m.failure = errors.Reason("the transform failed");
      Calcivo_Log("WARNING: The stylesheet gave no TeX: ", m.failure);
    } else {
      xmlChar* text = nullptr;
      int size = 0;
      if (xsltSaveResultToString(&text, &size, result, m.style) == 0 && text && size > 0)
        tex.emplace(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
      else
        m.failure = "the transform gave no text";
      xmlFree(text);
    }
    if (result) xmlFreeDoc(result);
    xsltFreeTransformContext(run);
  }
  xmlFreeDoc(doc);
  return tex;
}

}  // namespace calcivo
