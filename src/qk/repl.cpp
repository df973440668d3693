#include "qk/repl.h"

#include "compiler/compiler.h"
#include "nrepl/server.h"
#include "qk/cli.h"
#include "qk/line_editor.h"
#include "qk/repl_editing.h"
#include "vm/engine/error_report.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/data/string.h"

namespace qk::cli {

std::vector<std::string> completionCandidates(std::string_view word) {
  vm::NameParts parts = vm::splitSymbolText(word);
  // The lookup gives bare names; a qualified word keeps its qualifier.
  std::string_view qualifier = parts.hasNs ? word.substr(0, word.size() - parts.name.size()) : std::string_view();
  std::vector<std::string> names;
  for (vm::Symbol* s : vm::FuzzyNamespacedSymbolLookup(compiler::CurrentNS(), vm::NewSymbol(word)))
    names.push_back(std::string(qualifier) + std::string(s->view()));
  return names;
}

namespace {

std::string promptText() { return std::string(compiler::CurrentNS()->Name()) + "=> "; }

}  // namespace

void repl(compiler::Context* ctx) {
  completer comp(completionCandidates);
  syntaxHighlighter painter;
  EditorConfig cfg;
  cfg.prompt = promptText();
  cfg.eofPrompt = "exit";
  cfg.interruptPrompt = "^C";
  cfg.completer = &comp;
  cfg.historyFile = historyFile();
  cfg.painter = &painter;
  std::string why;
  LineEditor* ed = LineEditor::Open(cfg, why);
  if (!ed) {
    out("failed to initialize readline: " + why + "\n");
    return;
  }
  for (;;) {
    ed->SetPrompt(promptText());
    LineEditor::ReadResult line = ed->ReadLine();
    if (line.status == LineEditor::Status::Interrupt) {
      if (line.text.empty()) break;
      continue;
    }
    if (line.status == LineEditor::Status::Eof) {
      out("\n");
      break;
    }
    if (line.text.empty()) continue;
    // nREPL clients evaluate on the same context: one at a time. Each line
    // compiles over a pool of its own, so that distinct lines leave nothing
    // behind once nothing uses their code.
    std::lock_guard<std::mutex> lock(nrepl::EvalLock());
    compiler::Context* lineCtx = nrepl::EvalContext(ctx);
    lineCtx->SetSource("REPL");
    std::string text;
    outcomeText(runForm(lineCtx, line.text), false, text);
    out(text);
  }
  delete ed;
}

}  // namespace qk::cli
