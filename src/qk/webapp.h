// -w: a program built into a web application. The program is compiled into
// a module as for -c, a small host program that runs the module is linked
// with the system's runtime compiled for WebAssembly (em++), and the result
// is inlined, gzip-compressed and base64-encoded, into a single page beside a
// service worker that makes the page cross-origin isolated.
//
// The WebAssembly runtime is built once from the system's source tree (its
// "web" project) into a cache directory and reused by later builds.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qk::compiler {
class Context;
}
namespace qk::resolver {
class NSResolver;
}

namespace qk::cli {

// Builds the web app of the input file into the output directory: its
// "index.html" and "coi-serviceworker.js". Nothing is written there unless
// every step before succeeded.
Error* buildWasm(compiler::Context* ctx, resolver::NSResolver* r, const std::string& input,
                 const std::string& outputDir);

// The system's own source tree: QUENK_SRC when set and not empty, else the
// nearest tree at or above the working directory, else at or above the
// running executable's directory.
Error* findQuenkModuleDir(std::string& dir);
// The nearest directory at or above start whose top-level build file
// declares this system's project, or empty. "/" and "." are never examined.
std::string findModuleRoot(std::string start);

// The pieces of the page, exposed for tests.
// A JSON string literal in the usual encoder's form: <, > and & as \u003c,
// \u003e and \u0026; U+2028 and U+2029 escaped; invalid UTF-8 as \ufffd.
std::string jsonStringLiteral(std::string_view text);
// The page template with its two placeholders filled ("%s", in order) and
// every doubled percent sign made one.
std::string fillPageTemplate(std::string_view tmpl, std::string_view first, std::string_view second);
// gzip at the best compression (level 9).
Error* gzipBest(std::string_view data, std::string& out);
// "output: %s (%.1f MB)\n" of the page's path and byte size.
std::string outputLine(const std::string& path, uint64_t size);

}  // namespace qk::cli
