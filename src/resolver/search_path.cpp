/*
 * Does the text side of finding namespaces: splitting path lists, reading the paths out of
 * deps.edn and spelling a namespace name as file names. The one file touched is deps.edn; checking
 * whether a candidate exists is left to the caller.
 */
#include "resolver/search_path.h"

#include "compiler/reader.h"
#include "base/file_text.h"
#include "base/path.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/string.h"

namespace qk::resolver {

std::vector<std::string> ParseSearchPaths(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    // Without a further ':' end is the text's size, so start passes it and the loop ends. "a::b:"
    // gives a and b.
    start = end + 1;
  }
  return out;
}

std::vector<std::string> PathsFromDepsEdn(std::string_view dir) {
  std::vector<std::string> out;
  std::string text;
  int err = 0;
  if (readFileText(joinPath(dir, "deps.edn"), text, err) != FileStep::None) return out;
  // The first form proper: a leading comment (which reads as the void
  // value) must not hide the map after it.
  compiler::LispReader reader(text, "<read-string>");
  vm::Result form = reader.Read();
  while (form.ok() && form.val.sameAs(vm::VOID)) form = reader.Read();
  // A text of comments alone ends here too: the loop above stops once a read fails.
  if (!form.ok() || !form.val.is<vm::PersistentMap>()) return out;
  vm::Value paths = form.val->ValueAtOr(vm::InternKeyword("paths"), vm::Value());
  if (paths.isAbsent() || !(paths.kind() == vm::Kind::ArrayVector || paths.kind() == vm::Kind::PersistentVector))
    return out;
  for (vm::Object* s = paths->Seq(); s && s != vm::EmptyList; s = s->Next()) {
    vm::Value e = s->First();
    if (e.is<vm::String>() && e.as<vm::String>()->size() > 0) out.emplace_back(e.as<vm::String>()->view());
  }
  return out;
}

// "my-app.core" gives my-app/core.qk, my_app/core.qk, my-app/core.cljc and my_app/core.cljc. A
// name without '-' yields each file name twice, which costs a repeated lookup but changes no
// result.
std::vector<std::string> namespaceFileCandidates(std::string_view ns) {
  std::string a, b;
  for (char c : ns) {
    a += c == '.' ? '/' : c;
    b += c == '.' ? '/' : c == '-' ? '_' : c;
  }
  return {a + ".qk", b + ".qk", a + ".cljc", b + ".cljc"};
}

}  // namespace qk::resolver
