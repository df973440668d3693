// Reading a whole file as text, for sources, deps.edn and the REPL history.
#pragma once

#include <string>

namespace qk::resolver {

enum class FileStep { None, Open, Read };

// Reads the file into out. On failure gives the step that failed (opening
// or reading) and sets err to the host's error number.
FileStep readFileText(const std::string& path, std::string& out, int& err);

// The host's text for an errno value, as the system's messages spell it
// ("no such file or directory").
std::string hostErrorText(int e);

}  // namespace qk::resolver
