// What the bibliography editor's tests share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quorvel/bib.h"

// The built program (the parser child and the console commands).
std::string QuorvelProgram();

// Every log line since the last call (the observer is installed on first use).
std::vector<std::string>& LoggedLines();

// The file's content written to a fresh temporary folder; returns the file's path.
std::string WriteTemp(const std::string& tag, const std::string& name, const std::string& content);

// Loads the text as a .bib file of its own (Init_Tables first when `fresh`).
std::unique_ptr<quorvel::BibFile> LoadText(const std::string& text, bool fresh = true);

// The model as text (types and fields spelled from the tables) for comparisons.
std::string ModelText(const quorvel::BibFile& bib);

bool Logged(const std::string& piece);
