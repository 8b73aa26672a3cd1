// The bibliography editor's log: lines go to the suite's message store with the prefix
// "Quorvel: ", the level taken from the text.
#pragma once

#include <functional>
#include <string>

namespace quorvel {

// Joins the two texts (the second may be null), cut to 511 bytes, and stores them; returns the
// message store's result.  Level 2 when the text begins with "Run", "Open" or "Launch", else 3
// when it holds "WARNING", else 4 when it holds "ERROR", else 1.
int Log_Message(const char* first, const char* second = nullptr);
int Log_Level(const std::string& text);

// Every logged line also goes to the observer when one is set (tests, the console commands).
void Set_Log_Observer(std::function<void(const std::string&, int level)> observer);

}  // namespace quorvel
