/*
 * Samples where the process spends CPU time and writes the result as a gzipped pprof profile.
 * StartCPUProfile maps a fixed array of slots, installs a SIGPROF handler and arms a process-wide
 * CPU timer; the handler claims a slot and stores raw native and language stacks in it. Naming,
 * merging and encoding allocate memory, so they wait for StopCPUProfile, which disarms the timer,
 * gives running handlers time to finish, builds the message, unmaps the slots and writes to the
 * descriptor given at the start. Atomics connect the handler with the control code, while stateMu
 * only orders starts and stops.
 */
#include "rt/cpu_profiler.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/syserror.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/frame_pool.h"
#include "vm/data/source_info.h"

namespace qk::rt {

namespace {

constexpr int kHz = 100;
constexpr int64_t kPeriodNanos = 1000000000 / kHz;
constexpr int kMaxNative = 64;
constexpr int kMaxLang = 48;
// With 64-bit pointers a Slot takes 1096 bytes, so the array spans about 36 MB of address space,
// backed by memory only as slots are touched. The timer counts the CPU time of all threads
// together, so four busy threads fill it about four times as fast.
constexpr uint32_t kSlots = 1u << 15;  // about 5 minutes of one busy thread

// One sample, written by the signal handler on the interrupted thread.
struct Slot {
  // Stored last, with release order. build skips a slot where it is still 0, such as one that was
  // claimed but not completed.
  std::atomic<uint32_t> ready;
  uint16_t nNative, nLang;
  void* pcs[kMaxNative];
  const vm::CodeChunk* chunks[kMaxLang];
  int32_t ips[kMaxLang];
};

std::mutex stateMu;  // serialises start and stop
// Non-null while a profile is in progress; start and stop test it to refuse a second start or a
// stray stop.
Slot* slots = nullptr;
std::atomic<uint32_t> nextSlot{0};
std::atomic<bool> sampling{false};
std::atomic<int> inHandler{0};
int outFd = -1;
int64_t startNanos = 0;
struct sigaction oldAction;

int64_t wallNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The return addresses of the interrupted thread, through the kernel's
// signal frame. The compiler runtime's unwinder finds a function's unwind
// table without taking the loader's lock, so it may run in a handler.
struct Backtrace {
  void** pcs;
  int n, max;
};

// The unwinder calls this for each frame, innermost first. A return other than _URC_NO_REASON ends
// the walk, here when the buffer is full or no address is left.
_Unwind_Reason_Code collectFrame(struct _Unwind_Context* ctx, void* arg) {
  auto* bt = static_cast<Backtrace*>(arg);
  if (bt->n >= bt->max) return _URC_END_OF_STACK;
  int beforeInsn = 0;
  uintptr_t pc = _Unwind_GetIPInfo(ctx, &beforeInsn);
  if (!pc) return _URC_END_OF_STACK;
  // A return address points after its call; the call is one byte before.
  bt->pcs[bt->n] = reinterpret_cast<void*>(beforeInsn || bt->n == 0 ? pc : pc - 1);
  bt->n++;
  return _URC_NO_REASON;
}

int unwindBacktrace(void** pcs, int max) {
  Backtrace bt{pcs, 0, max};
  _Unwind_Backtrace(collectFrame, &bt);
  return bt.n;
}

// May interrupt a thread in the middle of an allocation or while it holds a lock, so the handler
// itself takes no lock and allocates nothing. It stores plain addresses, which build turns into
// names later.
void onProfSignal(int, siginfo_t*, void*) {
  // The interrupted code may be about to read errno, so it must find the value unchanged.
  int savedErrno = errno;
  // Counted before sampling is read: in the other order a handler could pass the test and still be
  // missing from the count that StopCPUProfile waits on.
  inHandler.fetch_add(1, std::memory_order_acq_rel);
  if (sampling.load(std::memory_order_acquire)) {
    // The atomic increment gives concurrent handlers different slots. Once the slots run out
    // samples are dropped, though the counter goes on rising.
    uint32_t i = nextSlot.fetch_add(1, std::memory_order_relaxed);
    if (i < kSlots) {
      Slot& s = slots[i];
      int n = unwindBacktrace(s.pcs, kMaxNative);
      s.nNative = static_cast<uint16_t>(n > 0 ? n : 0);
      uint16_t k = 0;
      if (vm::ThreadState* ts = vm::tlState)
        for (vm::Frame* f = ts->current; f && k < kMaxLang; f = f->parent) {
          if (!f->code) break;
          s.chunks[k] = f->code;
          s.ips[k] = f->ip;
          k++;
        }
      s.nLang = k;
      s.ready.store(1, std::memory_order_release);
    }
  }
  inHandler.fetch_sub(1, std::memory_order_acq_rel);
  errno = savedErrno;
}

// ---- the profile's encoding ----

// A protocol-buffer message being written.
struct Proto {
  std::string b;
  // Seven bits per byte, lowest first, with the top bit meaning that more follow: 300 becomes 0xAC
  // 0x02.
  void varint(uint64_t v) {
    while (v >= 0x80) {
      b += static_cast<char>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    b += static_cast<char>(v);
  }
  // The field number sits above three bits of wire type: field 2 with wire type 2 gives 18.
  void tag(int field, int wire) { varint(static_cast<uint64_t>(field) << 3 | static_cast<uint64_t>(wire)); }
  void u64(int field, uint64_t v) {
    // A zero is left out, because a reader takes a missing number as 0.
    if (!v) return;
    tag(field, 0);
    varint(v);
  }
  void i64(int field, int64_t v) { u64(field, static_cast<uint64_t>(v)); }
  // Unlike u64, this writes an empty value too. The string table depends on that, since a string's
  // id is its position.
  void bytes(int field, std::string_view s) {
    tag(field, 2);
    varint(s.size());
    b += s;
  }
  void packed(int field, const std::vector<uint64_t>& vs) {
    if (vs.empty()) return;
    Proto p;
    for (uint64_t v : vs) p.varint(v);
    bytes(field, p.b);
  }
};

struct Mapping {
  uint64_t start, limit, offset;
  std::string file;
};

// The executable mappings of the process, from /proc/self/maps.
std::vector<Mapping> readMappings() {
  std::vector<Mapping> out;
  FILE* f = std::fopen("/proc/self/maps", "re");
  if (!f) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long start, limit, offset;
    char perms[8] = {0};
    int pathAt = 0;
    // Four conversions are counted: start, limit, perms and offset; skipped fields and %n are not.
    // For a mapping without a path, pathAt lands at the end of the line and the path is empty.
    if (std::sscanf(line, "%llx-%llx %7s %llx %*s %*s %n", &start, &limit, perms, &offset, &pathAt) < 4) continue;
    if (perms[2] != 'x') continue;
    std::string path = pathAt > 0 ? std::string(line + pathAt) : "";
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    out.push_back({start, limit, offset, path});
  }
  std::fclose(f);
  return out;
}

class ProfileBuilder {
 public:
  // The format requires string 0 to be empty, so a zero id, which i64 omits, reads as no string.
  ProfileBuilder() { str(""); }

  std::string build(const Slot* s, uint32_t n, int64_t start, int64_t duration) {
    // Must precede the samples, since nativeLocation searches these mappings.
    mappings_ = readMappings();
    Proto prof;
    auto valueType = [&](int field, std::string_view type, std::string_view unit) {
      Proto v;
      v.i64(1, str(type));
      v.i64(2, str(unit));
      prof.bytes(field, v.b);
    };
    valueType(1, "samples", "count");
    valueType(1, "cpu", "nanoseconds");
    // Identical stacks become one sample with their counts added up.
    std::map<std::vector<uint64_t>, int64_t> stacks;
    for (uint32_t i = 0; i < n; ++i) {
      if (!s[i].ready.load(std::memory_order_acquire)) continue;
      std::vector<uint64_t> locs;
      // pprof takes the first location as the innermost, so language frames appear as called from
      // the native frames that follow them.
      for (int k = 0; k < s[i].nLang; ++k) locs.push_back(langLocation(s[i].chunks[k], s[i].ips[k]));
      // Unwinding from the handler lists the unwinder's caller and the
      // handler before the signal frame and the interrupted code.
      int first = s[i].nNative > 2 ? 2 : 0;
      for (int k = first; k < s[i].nNative; ++k) locs.push_back(nativeLocation(reinterpret_cast<uint64_t>(s[i].pcs[k])));
      stacks[locs]++;
    }
    for (const auto& [locs, count] : stacks) {
      Proto sample;
      sample.packed(1, locs);
      // Three equal stacks give the values 3 and 30,000,000 ns, matching the two value types
      // declared above.
      sample.packed(2, {static_cast<uint64_t>(count), static_cast<uint64_t>(count * kPeriodNanos)});
      prof.bytes(2, sample.b);
    }
    for (size_t m = 0; m < mappings_.size(); ++m) {
      Proto mp;
      // Ids start at 1, here and for functions and locations, because 0 stands for none.
      mp.u64(1, m + 1);
      mp.u64(2, mappings_[m].start);
      mp.u64(3, mappings_[m].limit);
      mp.u64(4, mappings_[m].offset);
      mp.i64(5, str(mappings_[m].file));
      prof.bytes(3, mp.b);
    }
    // The tables are written only after the samples and mappings have filled them, with the
    // strings last because the other entries refer to them.
    for (const std::string& l : locations_) prof.bytes(4, l);
    for (const std::string& f : functions_) prof.bytes(5, f);
    for (const std::string& t : strings_) prof.bytes(6, t);
    prof.i64(9, start);
    prof.i64(10, duration);
    Proto period;
    // Both strings were interned by the value types above, so these calls only look up ids. A new
    // string here would miss the table already written.
    period.i64(1, str("cpu"));
    period.i64(2, str("nanoseconds"));
    prof.bytes(11, period.b);
    prof.i64(12, kPeriodNanos);
    return prof.b;
  }

 private:
  int64_t str(std::string_view s) {
    auto it = stringIds_.find(std::string(s));
    if (it != stringIds_.end()) return it->second;
    int64_t id = static_cast<int64_t>(strings_.size());
    strings_.emplace_back(s);
    stringIds_.emplace(std::string(s), id);
    return id;
  }

  uint64_t function(std::string_view name, std::string_view file, int64_t line) {
    // The zero byte keeps the pairs "ab", "c" and "a", "bc" apart.
    std::string key = std::string(name) + '\0' + std::string(file);
    auto it = functionIds_.find(key);
    if (it != functionIds_.end()) return it->second;
    uint64_t id = functions_.size() + 1;
    Proto f;
    f.u64(1, id);
    f.i64(2, str(name));
    f.i64(3, str(name));
    f.i64(4, str(file));
    f.i64(5, line);
    functions_.push_back(f.b);
    functionIds_.emplace(key, id);
    return id;
  }

  uint64_t langLocation(const vm::CodeChunk* chunk, int32_t ip) {
    const vm::SourceInfo* at = chunk->LookupSource(ip);
    const vm::SourceInfo* head = chunk->LookupSource(0);
    std::string file = at ? at->File : head ? head->File : "";
    // Stored lines count from 0 and the profile's from 1, so 41 becomes 42; 0 means the line is
    // unknown.
    int64_t line = at ? at->Line + 1 : 0;
    std::string name(chunk->Name());
    if (name.empty()) {
      // An anonymous function is named after where it starts.
      name = "fn";
      if (head) name += "@" + file + ":" + std::to_string(head->Line + 1);
    }
    // Keyed by line rather than by ip, so instructions of one chunk on the same line share a
    // location.
    std::string key = std::to_string(reinterpret_cast<uintptr_t>(chunk)) + ":" + std::to_string(line);
    auto it = locationIds_.find(key);
    if (it != locationIds_.end()) return it->second;
    uint64_t id = locations_.size() + 1;
    Proto line_;
    line_.u64(1, function(name, file, head ? head->Line + 1 : 0));
    line_.i64(2, line);
    Proto loc;
    loc.u64(1, id);
    loc.bytes(4, line_.b);
    locations_.push_back(loc.b);
    locationIds_.emplace(key, id);
    return id;
  }

  uint64_t nativeLocation(uint64_t pc) {
    // The prefix keeps native keys apart from the chunk keys in the same map.
    std::string key = "pc" + std::to_string(pc);
    auto it = locationIds_.find(key);
    if (it != locationIds_.end()) return it->second;
    uint64_t id = locations_.size() + 1;
    Proto loc;
    loc.u64(1, id);
    for (size_t m = 0; m < mappings_.size(); ++m)
      if (pc >= mappings_[m].start && pc < mappings_[m].limit) {
        loc.u64(2, m + 1);
        break;
      }
    loc.u64(3, pc);
    locations_.push_back(loc.b);
    locationIds_.emplace(key, id);
    return id;
  }

  std::vector<Mapping> mappings_;
  std::vector<std::string> strings_, functions_, locations_;
  std::unordered_map<std::string, int64_t> stringIds_;
  std::unordered_map<std::string, uint64_t> functionIds_, locationIds_;
};

// gzip of the whole text.
std::string gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits of 15 selects the gzip wrapper instead of the zlib one.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // Sized after deflateInit2, as the bound depends on the stream's settings; the whole output has
  // to fit because deflate is called once.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Error* writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::SyscallError("write", errno);
    // A write may take only part of the data, so the loop goes on from where it ended.
    done += static_cast<size_t>(n);
  }
  return nullptr;
}

}  // namespace

Error* StartCPUProfile(int fd) {
  std::lock_guard<std::mutex> g(stateMu);
  if (slots) return errors::New("cpu profiling already in use");
  void* mem = mmap(nullptr, sizeof(Slot) * kSlots, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return errors::SyscallError("mmap", errno);
  // Slots, counter and start time are set before the handler is installed and the timer armed,
  // because a signal may arrive right after that. Fresh anonymous memory is zeroed, so no slot
  // starts out ready.
  slots = static_cast<Slot*>(mem);
  nextSlot.store(0);
  // The descriptor is kept, not duplicated, so it must stay open until StopCPUProfile has written
  // to it.
  outFd = fd;
  startNanos = wallNanos();
  struct sigaction sa{};
  sa.sa_sigaction = onProfSignal;
  // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR in the
  // profiled code.
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&sa.sa_mask);
  sigaction(SIGPROF, &sa, &oldAction);
  sampling.store(true, std::memory_order_release);
  struct itimerval it{};
  // 1000000 / 100 gives 10,000 microseconds, the same period as kPeriodNanos.
  it.it_interval.tv_usec = 1000000 / kHz;
  it.it_value = it.it_interval;
  if (setitimer(ITIMER_PROF, &it, nullptr) != 0) {
    // Saved first, since the cleanup calls may overwrite errno.
    int e = errno;
    sampling.store(false);
    sigaction(SIGPROF, &oldAction, nullptr);
    munmap(slots, sizeof(Slot) * kSlots);
    slots = nullptr;
    return errors::SyscallError("setitimer", e);
  }
  return nullptr;
}

Error* StopCPUProfile() {
  std::lock_guard<std::mutex> g(stateMu);
  if (!slots) return errors::New("cpu profiling is not in progress");
  struct itimerval off{};
  setitimer(ITIMER_PROF, &off, nullptr);
  sampling.store(false, std::memory_order_release);
  // A signal still pending is absorbed: the default action would end the
  // process.
  struct sigaction ign{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPROF, &ign, nullptr);
  // Handlers already running get time to complete their slots before these are read and unmapped;
  // the spin count bounds the wait.
  for (int spins = 0; inHandler.load(std::memory_order_acquire) != 0 && spins < 100000; ++spins) sched_yield();
  int64_t duration = wallNanos() - startNanos;
  uint32_t n = nextSlot.load();
  // The counter includes dropped samples: after 40,000 signals only 32,768 slots exist to be read.
  if (n > kSlots) n = kSlots;
  ProfileBuilder b;
  std::string data = gzip(b.build(slots, n, startNanos, duration));
  munmap(slots, sizeof(Slot) * kSlots);
  slots = nullptr;
  // The slots are released before writing, so even a failed write leaves the profiler ready for a
  // new start.
  Error* e = writeAll(outFd, data);
  outFd = -1;
  return e;
}

}  // namespace qk::rt
