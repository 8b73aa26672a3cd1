/*
 * Turns a command or typed text into a selected word, a list of targets and, where the choice is
 * clear, an opened document. Commands are stripped of their prefix and either open a dotted
 * keyword directly or pass through the search to Show_Topic. All results are left in the Panel,
 * whose word list, index and open callback may each be absent.
 */
#include "docurra/command.h"

#include "docurra/catalogue.h"
#include "docurra/log.h"

namespace docurra {

void Set_Search(Panel& panel, const std::string& text) {
  if (panel.search == text) return;
  panel.search = text;
  OnSearch(panel);
}

void OnSearch(Panel& panel) {
  Log_Message(messages::Severity::Trace, "INFO: Docurra::OnSearch of ", panel.search.c_str());
  if (panel.search.empty() || !panel.words) return;
  // A prefix match is enough here, and the topic is shown without opening a document. With no
  // match the previous selection and targets stay.
  const int i = panel.words->Find_Prefix(panel.search, false);
  if (i < 0) return;
  panel.selectedWord = i;
  Show_Topic(panel, panel.words->OnGetItem(i), false);
}

// Rebuilds the target list: keyword targets come first as "file#target", then the references of
// the word index. selectedTarget becomes 0 only when there are keyword targets, so a word known to
// the index alone leaves it at -1.
void Show_Topic(Panel& panel, const std::string& word, bool open) {
  Log_Message(messages::Severity::Trace, "INFO: Docurra::Show_Topic ", word.c_str());
  panel.targets.clear();
  panel.selectedTarget = -1;
  ++panel.topics;
  const auto& docs = Documents();
  if (Keyword_Node* node = Find_Keyword(word)) {
    int count = 0;
    const Keyword_Target* only = nullptr;
    for (Keyword_Target* t = node->Targets; t; t = t->next, ++count) {
      only = t;
      const std::string name =
          t->Doc >= 0 && static_cast<size_t>(t->Doc) < docs.size() ? docs[static_cast<size_t>(t->Doc)].fileName : "";
      panel.targets.push_back(name + "#" + t->Target);
    }
    if (!panel.targets.empty()) panel.selectedTarget = 0;
    // Opens at once only if the keyword has exactly one target; references from the word index do
    // not count.
    if (open && count == 1 && only->Doc >= 0 && static_cast<size_t>(only->Doc) < docs.size() && panel.open)
      panel.open(docs[static_cast<size_t>(only->Doc)].fileName, only->Target);
  }
  if (panel.index && panel.index->IsOpen()) {
    const uint32_t offset = panel.index->Find_Word(word);
    if (offset) panel.index->Read_References(offset, word, panel.targets);
  }
}

void Docurra_Command(Panel& panel, const std::string& command, bool exact) {
  if (Settings().trace) Log_Message(messages::Severity::Trace, "Received Command: ", command.c_str());
  if (command.empty()) return;
  std::string text = command;
  // Prefixes go in a fixed order, '?' before '#', so "?#.VRL.Help" ends as ".VRL.Help".
  if (text[0] == '?') text.erase(0, 1);
  Log_Message(messages::Severity::Trace, "Search Keyword: ", text.c_str());
  if (!text.empty() && text[0] == '#') text.erase(0, 1);
  if (!text.empty() && text[0] == '.') {
    if (Keyword_Node* node = Find_Keyword(text)) {
      // Add_Keyword puts new targets in front, so the last node holds the target loaded first.
      const Keyword_Target* first = node->Targets;
      while (first && first->next) first = first->next;
      const auto& docs = Documents();
      if (first && first->Doc >= 0 && static_cast<size_t>(first->Doc) < docs.size() && panel.open)
        panel.open(docs[static_cast<size_t>(first->Doc)].fileName, first->Target);
      return;
    }
  }
  // New text may already show a topic through OnSearch, without opening anything. The call at the
  // end shows it again with opening allowed, using the typed text itself if no listed word
  // matches.
  Set_Search(panel, text);
  std::string word = text;
  if (panel.words) {
    const int i = panel.words->Find_Prefix(text, exact);
    if (i >= 0) {
      panel.selectedWord = i;
      word = panel.words->OnGetItem(i);
    }
  }
  panel.word = word;
  Show_Topic(panel, word, true);
}

}  // namespace docurra
