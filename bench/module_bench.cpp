// The module reader and writer timed in-process on a module file (by
// default the precompiled core bundle of the build):
//   decode FILE [N]  decodes the file N times (default 200) with the
//                    system's var resolver, verifier included;
//   encode FILE [N]  decodes it once, then encodes its pool and chunks N
//                    times.
// Prints the time per round and the bytes the collector handed out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bytecode/reader.h"
#include "bytecode/writer.h"
#include "base/file_text.h"
#include "base/gc.h"
#include "vm/startup.h"
#include "base/thread.h"

using namespace qk;

namespace {

struct Opts {
  const char* mode;
  const char* file;
  long n;
};

int body(void* p) {
  auto* o = static_cast<Opts*>(p);
  std::string bytes;
  int err = 0;
  if (resolver::readFileText(o->file, bytes, err) != resolver::FileStep::None) {
    std::fprintf(stderr, "cannot read %s\n", o->file);
    return 1;
  }
  bytecode::DecodeResult first = bytecode::DecodeToExecUnit(bytes, bytecode::SystemVarResolver);
  if (first.err) {
    std::fprintf(stderr, "%s\n", first.err->Text().c_str());
    return 1;
  }
  size_t heap0 = GC_get_total_bytes();
  auto t0 = std::chrono::steady_clock::now();
  size_t out = 0;
  for (long i = 0; i < o->n; i++) {
    if (std::strcmp(o->mode, "decode") == 0) {
      bytecode::DecodeResult r = bytecode::DecodeToExecUnitWithParent(bytes, bytecode::SystemVarResolver, nullptr, std::getenv("TRUSTED") != nullptr);
      out += r.unit ? 1 : 0;
    } else {
      std::string file;
      std::vector<bytecode::NamedChunk> chunks;
      std::vector<std::string> order = first.unit->NSOrder();
      for (const auto& e : first.unit->NSChunks) chunks.push_back({e.name, e.chunk});
      if (bytecode::EncodeBundleOrderedToString(file, first.unit->Consts, chunks, order)) return 1;
      out += file.size();
    }
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s %s: %.3f ms per round, %.1f KiB allocated per round (%zu)\n", o->mode, o->file, s * 1e3 / o->n,
              (GC_get_total_bytes() - heap0) / 1024.0 / o->n, out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "decode") != 0 && std::strcmp(argv[1], "encode") != 0)) {
    std::fprintf(stderr, "usage: %s decode|encode [FILE] [N]\n", argv[0]);
    return 2;
  }
  vm::startup();
  Opts o{argv[1], argc > 2 ? argv[2] : "build/generated/core_bundle.qkb", argc > 3 ? std::atol(argv[3]) : 200};
  return vm::runOnEvaluatorThread(body, &o);
}
