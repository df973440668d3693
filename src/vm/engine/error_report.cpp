/*
 * Turns an error into coloured report text, appended piece by piece to one string. FormatError
 * hands compile errors to formatCompileError; for others it flattens the cause chain into a list
 * and reads that list from its end for the headline, the snippet and the trace. Both routes share
 * headline and writeSnippet, which asks the source registry for the line to show.
 */
#include "vm/engine/error_report.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "vm/data/lang_errors.h"
#include "vm/engine/source_registry.h"

namespace qk::vm {
namespace {

constexpr std::string_view kRed = "\x1b[1;31m";
constexpr std::string_view kBlue = "\x1b[1;34m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";

// One link of the error chain, outermost first.
struct frame {
  std::string msg;
  const SourceInfo* source = nullptr;
  std::string fnName;
};

void headline(std::string& out, std::string_view msg) {
  out += kRed;
  out += "error:";
  out += kReset;
  out += ' ';
  out += msg;
  out += '\n';
}

void arrowLine(std::string& out, const SourceInfo& pos) {
  out += "  ";
  out += kBlue;
  out += "-->";
  out += kReset;
  out += ' ';
  out += pos.String();
  out += '\n';
}

}  // namespace

void writeSnippet(std::string& out, const SourceInfo& pos) {
  std::string text = SourceRegistry().GetLine(pos.File, pos.Line);
  arrowLine(out, pos);
  if (text.empty()) return;
  std::string number = std::to_string(static_cast<long long>(pos.Line) + 1);
  // As wide as the number, so the bars of all three rows line up.
  std::string gutter(number.size(), ' ');
  auto bar = [&] {
    out += kBlue;
    out += '|';
    out += kReset;
  };
  out += ' ' + gutter + ' ';
  bar();
  out += '\n';
  out += ' ';
  out += kBlue;
  out += number;
  out += kReset;
  out += ' ';
  bar();
  out += ' ';
  // A NUL byte of the source is shown as the printer's escape for it (a
  // terminal shows nothing for the byte itself); the caret moves with it.
  size_t nulsBefore = 0;
  for (size_t i = 0, cp = 0; i < text.size(); i++) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // Continuation bytes of UTF-8 (10xxxxxx) are skipped, so cp counts characters, the current one
    // included.
    if ((b & 0xC0) != 0x80) cp++;
    if (b == 0) {
      out += "\\x00";
      // Only a NUL left of the caret shifts it, by 3 because four characters replace one. For a,
      // NUL, b with Column 2, cp is 2 at the NUL, so the padding is 2 + 3 = 5 and the caret starts
      // under b.
      if (pos.Column > 0 && cp <= static_cast<size_t>(pos.Column)) nulsBefore++;
    } else {
      out += text[i];
    }
  }
  out += '\n';
  out += ' ' + gutter + ' ';
  bar();
  out += ' ';
  // A column past the end of the line (only a damaged position has one)
  // puts the caret after the text rather than making an unbounded run of
  // blanks.
  if (pos.Column > 0) out.append(std::min(static_cast<size_t>(pos.Column), text.size()) + 3 * nulsBefore, ' ');
  out += kRed;
  out += "^^^";
  out += kReset;
  out += '\n';
}

std::string formatCompileError(const compileErrorLike* ce) {
  std::string out;
  headline(out, ce->InnermostMessage());
  if (const SourceInfo* s = ce->InnermostSource()) writeSnippet(out, *s);
  return out;
}

std::string FormatError(const Error* err) {
  if (const compileErrorLike* ce = asCompileErrorLike(err)) return formatCompileError(ce);

  std::vector<frame> frames;
  for (Error* e = const_cast<Error*>(err); e;) {
    frame f;
    if (ExecutionError* x = asExecutionError(e)) {
      std::string_view msg = x->message;
      f.msg = msg;
      f.source = x->source;
      // "calling fib" yields fib; any other message stands whole as the name.
      f.fnName = msg.starts_with("calling ") ? msg.substr(8) : msg;
      e = x->cause;
    } else if (TypeError* t = asTypeError(e)) {
      f.msg = t->Text();
      e = t->cause;
    } else {
      f.msg = e->Text();
      e = nullptr;
    }
    frames.push_back(std::move(f));
  }

  std::string out;
  headline(out, frames.back().msg);
  // The innermost link may carry no position, so the search moves outward to the nearest one that
  // does.
  for (size_t i = frames.size(); i-- > 0;) {
    if (frames[i].source) {
      writeSnippet(out, *frames[i].source);
      break;
    }
  }
  bool anyName = false;
  for (size_t i = 0; i + 1 < frames.size(); i++) anyName |= !frames[i].fnName.empty();
  if (anyName) {
    out += '\n';
    out += kBold;
    out += "stack trace:";
    out += kReset;
    out += '\n';
    // Starts at the second innermost link, since the headline already gave the innermost message,
    // and ends at the outermost.
    for (size_t i = frames.size() - 1; i-- > 0;) {
      out += "  at ";
      out += frames[i].fnName;
      out += " (";
      out += sourceString(frames[i].source);
      out += ")\n";
    }
  }
  return out;
}

}  // namespace qk::vm
