// The writers of vrptool: packages, index lines and installation modules.  Only this tool
// writes the package manager's files; the library reads them.
#pragma once

#include <string>
#include <vector>

// Each returns 0, or 1 after writing its reason to standard error.
int Pack_Folder(const std::string& out, const std::string& folder, bool tar);
int Index_Line(const std::string& name, const std::string& path, int revision, const std::string& file,
               const std::string& requires_);
int Bundle_Module(const std::string& out, const std::string& stub, const std::string& control,
                  const std::vector<std::pair<std::string, std::string>>& members);
