// The text side of the message hook and of the command line: plain text work that needs neither
// the message store nor the interpreter (shell.h has the hook itself).
#pragma once

#include <string>
#include <vector>

#include "messages/severity.h"

// The line and level App_MessageHook would store for a report of that severity (the store itself
// not touched).
void App_MessageLine(messages::Severity severity, const char* prefix, const char* text, std::string& line, int& level);
// The same for a text without a severity, read by messages::kShellMarks.
void App_MessageLine(const char* prefix, const char* text, std::string& line, int& level);
// The program's arguments 1.. joined by one blank; an argument that holds a blank (not a tab)
// stands between double quotes.  No arguments: an empty text.
std::string Command_Line(const std::vector<std::string>& arguments);
