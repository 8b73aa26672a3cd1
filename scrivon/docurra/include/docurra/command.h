// The main panel's model (search text, word list selection, target list) and the command
// language that the start-up arguments and other programs' requests run on it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "docurra/wordindex.h"
#include "docurra/wordlist.h"

namespace docurra {

struct Panel {
  const WordList* words = nullptr;
  const WordIndex* index = nullptr;
  std::string search;                // the search control's text
  int selectedWord = -1;             // in the word list
  std::vector<std::string> targets;  // the target list: "NAME#TARGET"
  int selectedTarget = -1;
  std::string word;  // the word the last command settled on
  int topics = 0;    // how many times Show_Topic refilled the target list (the window redraws it)
  // Opens a document (name, target or null); the window's is Open_File.
  std::function<int(const std::string& name, const char* target)> open;
};

// Puts text into the search control; a change runs the search handler as typing does.
void Set_Search(Panel& panel, const std::string& text);
// The search handler: selects the first word that begins with the text and lists its targets.
void OnSearch(Panel& panel);
// Lists the word's targets (its keyword's targets, then its Word Index references); with open,
// a keyword with exactly one target is opened.
void Show_Topic(Panel& panel, const std::string& word, bool open);
// One command: "?" and "#" in front are dropped; ".name" opens that keyword's first recorded
// target; anything else selects the word and lists its targets.
void Docurra_Command(Panel& panel, const std::string& text, bool exact);

}  // namespace docurra
