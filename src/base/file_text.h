// Reading a whole file as text, for sources, deps.edn and the REPL history.
#pragma once

#include <string>

namespace qk::resolver {

enum class FileStep { None, Open, Read };

// Reads the file into out. On failure gives the step that failed (opening
// or reading) and sets err to the host's error number.
FileStep readFileText(const std::string& path, std::string& out, int& err);

}  // namespace qk::resolver
