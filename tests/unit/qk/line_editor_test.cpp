/*
 * Drives the line editor through pipes in place of a terminal: the keystrokes are written up
 * front, ReadLine is called once for each expected line, and the returned text, the status and the
 * screen bytes are compared. Harness forces terminal mode and a fixed width, so the redraws do not
 * depend on where the tests run; the test of the plain reader opens its editor without either.
 * Completers and painters reach the editor as plain pointers in the configuration, so a test
 * declares them before the harness and they outlive it. The history tests use scratch directories
 * and delete them at the end.
 */
#include "qk/line_editor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

using qk::cli::Completion;
using qk::cli::EditorConfig;
using qk::cli::Line;
using qk::cli::LineEditor;

namespace {

// An editor that reads the given keystrokes from a pipe and edits as on a
// terminal 40 columns wide; its screen output is collected.
struct Harness {
  // Index 0 is the read end and 1 the write end. The editor gets in[0] and out[1]; the test keeps
  // the other two.
  int in[2], out[2];
  std::unique_ptr<LineEditor> ed;
  explicit Harness(const std::string& keys, EditorConfig cfg = {}) {
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    // All the keys go in before the editor exists, so they must fit in the pipe's buffer: nobody
    // reads yet, and a longer input would block here. Closing the write end next makes the last
    // key be followed by end of input instead of a wait.
    EXPECT_EQ(::write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    ::close(in[1]);
    // The screen is not read while the editor runs. Without this flag a full pipe would block the
    // editor's write for good.
    fcntl(out[1], F_SETFL, O_NONBLOCK);
    cfg.inFd = in[0];
    cfg.outFd = out[1];
    cfg.prompt = "user=> ";
    cfg.eofPrompt = "exit";
    cfg.interruptPrompt = "^C";
    // A width chosen by the test wins, such as the 10 columns of the wrapping test; zero counts as
    // not chosen.
    if (!cfg.forceWidth) cfg.forceWidth = 40;
    cfg.forceTerminal = true;
    std::string err;
    ed.reset(LineEditor::Open(cfg, err));
  }
  ~Harness() {
    // The editor is destroyed first, while the descriptors it was given are still open.
    ed.reset();
    ::close(in[0]);
    ::close(out[0]);
    ::close(out[1]);
  }
  // Drains what the editor has written so far. The write end is still open in this process, so a
  // blocking read of the empty pipe would wait forever; non-blocking, it returns -1 and ends the
  // loop. The bytes are consumed, so a second call gives only newer output.
  std::string screen() {
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
};

TEST(LineEditor, EditingKeys) {
  struct Case {
    // A literal is split after \x1b when the next key is a hexadecimal digit such as b, which
    // would otherwise become part of the escape. Left moves by characters, not bytes: in the UTF-8
    // case three presses pass x, the space and the two-byte letter.
    const char* keys;
    const char* line;
  } cases[] = {
      {"abc\r", "abc"},
      {"abc\x02\x02X\r", "aXbc"},                   // Ctrl-B twice, insert
      {"abc\x1b[D\x1b[D\x7f\r", "bc"},              // left twice, backspace
      {"abc\x01\x1b[3~\r", "bc"},                   // home, delete
      {"abc\x01\x04\r", "bc"},                      // Ctrl-D on a non-empty line deletes
      {"hello world\x17\r", "hello "},              // Ctrl-W
      {"hello world\x01\x06\x06\x0b\r", "he"},      // home, right twice, kill to end
      {"hello world\x1b[D\x1b[D\x15\r", "ld"},      // kill to start
      {"foo bar\x1b" "b\x1b" "bX\x05!\r", "Xfoo bar!"},  // Alt-B twice, end
      {"ab\x14\r", "ba"},                           // transpose at the end
      {"(+ 1 2)\x1b[1;5D\x1b[1;5C\x1b[H[\x1b[F]\r", "[(+ 1 2)]"},
      {"\xce\xbb x\x1b[D\x1b[D\x1b[D\xcf\x80\r", "\xcf\x80\xce\xbb x"},  // UTF-8 input
      {"a\x1bzb\r", "ab"},                          // unknown escape ignored
  };
  for (auto& c : cases) {
    Harness h(c.keys);
    auto r = h.ed->ReadLine();
    EXPECT_EQ(r.status, LineEditor::Status::Line) << c.keys;
    EXPECT_EQ(r.text, c.line) << c.keys;
  }
}

TEST(LineEditor, InterruptAndEndOfInput) {
  // Four reads share this input: the first Ctrl-C returns the partial line, the second finds an
  // empty one, Ctrl-D ends the third, and the fourth meets the closed pipe.
  Harness h("par\x03\x03\x04");
  auto r = h.ed->ReadLine();
  EXPECT_EQ(r.status, LineEditor::Status::Interrupt);
  EXPECT_EQ(r.text, "par");
  r = h.ed->ReadLine();
  EXPECT_EQ(r.status, LineEditor::Status::Interrupt);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(h.ed->ReadLine().status, LineEditor::Status::Eof);  // Ctrl-D
  EXPECT_EQ(h.ed->ReadLine().status, LineEditor::Status::Eof);  // input closed
  std::string s = h.screen();
  // The cursor goes to column 10, the 7 columns of the prompt plus the 3 of "par", before the mark
  // is printed.
  EXPECT_NE(s.find("par\r\x1b[10C^C\r\n"), std::string::npos);
  EXPECT_NE(s.find("exit\r\n"), std::string::npos);
}

TEST(LineEditor, HistoryFileAcrossEditors) {
  char dir[] = "/tmp/qk_hist_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string file = std::string(dir) + "/.qk_history";
  EditorConfig cfg;
  cfg.historyFile = file;
  {
    Harness h("one\rtwo\rtwo\r\r", cfg);
    for (int i = 0; i < 4; i++) (void)h.ed->ReadLine();
    // Within the session: Up recalls the newest entry first.
  }
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream f(file);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "one\ntwo\n");  // repeated and empty lines are not kept
  {
    // A new editor knows the earlier lines only from the file. The third line goes Up and Down to
    // an empty line, types "draft", then goes Up and Down again, which must bring the draft back.
    Harness h("\x1b[A\r\x1b[A\x1b[A\x1b[A\r\x1b[A\x1b[Bdraft\x1b[A\x1b[B\r", cfg);
    EXPECT_EQ(h.ed->ReadLine().text, "two");
    EXPECT_EQ(h.ed->ReadLine().text, "one");  // stops at the oldest
    EXPECT_EQ(h.ed->ReadLine().text, "draft");  // Down returns to what was typed
  }
  std::string cmd = std::string("rm -rf ") + dir;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(LineEditor, HistoryKeepsTheNewestWithinTheLimit) {
  char dir[] = "/tmp/qk_hist_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string file = std::string(dir) + "/h";
  {
    std::ofstream f(file);
    for (int i = 0; i < 25; i++) f << "line" << i << "\n";
  }
  EditorConfig cfg;
  cfg.historyFile = file;
  cfg.historyLimit = 10;
  // Opening the editor is enough to load and trim: of 25 lines the last 10 stay, line15 to line24.
  Harness h("\r", cfg);
  ASSERT_EQ(h.ed->history().size(), 10u);
  EXPECT_EQ(h.ed->history().front(), "line15");
  EXPECT_EQ(h.ed->history().back(), "line24");
  // The file had grown past twice the limit and was rewritten, privately.
  std::ifstream f(file);
  int n = 0;
  for (std::string l; std::getline(f, l);) n++;
  EXPECT_EQ(n, 10);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string cmd = std::string("rm -rf ") + dir;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// Offers the names that begin with the word before the cursor, where a word starts after the
// nearest "(" or at the start of the line. wordLength says how many characters the candidate
// replaces, so a candidate is the whole name, plus a space. For "(pr" and position 3, start is 1,
// the word is "pr" and the one candidate is "println ".
struct FixedCompleter : qk::cli::LineCompleter {
  std::vector<Line> names;
  Completion Do(const Line& line, size_t pos) override {
    size_t start = pos;
    while (start > 0 && line[start - 1] != '(') start--;
    Line word = line.substr(start, pos - start);
    Completion c;
    c.wordLength = word.size();
    for (auto& n : names)
      if (n.compare(0, word.size(), word) == 0) c.candidates.push_back(n + U" ");
    return c;
  }
};

TEST(LineEditor, Completion) {
  FixedCompleter comp;
  comp.names = {U"map", U"mapcat", U"mapv", U"max", U"println"};
  EditorConfig cfg;
  cfg.completer = &comp;
  {
    Harness h("(pr\t1)\r", cfg);  // one candidate: replaces the word
    EXPECT_EQ(h.ed->ReadLine().text, "(println 1)");
  }
  {
    // The candidates "map ", "mapcat " and "mapv " share no more than the "map" already typed, so
    // the line stays as it is.
    Harness h("(map\t\r", cfg);  // no common extension: the choices are listed
    EXPECT_EQ(h.ed->ReadLine().text, "(map");
    std::string s = h.screen();
    EXPECT_NE(s.find("map     mapcat  mapv"), std::string::npos);
  }
  {
    Harness h("(mapc\t\r", cfg);
    EXPECT_EQ(h.ed->ReadLine().text, "(mapcat ");
  }
  {
    Harness h("(zz\t\r", cfg);  // nothing to offer
    EXPECT_EQ(h.ed->ReadLine().text, "(zz");
  }
}

struct Brackets : qk::cli::LinePainter {
  Line Paint(const Line& line, size_t) override { return U"\x1b[1m" + line + U"\x1b[0m"; }
};

TEST(LineEditor, PainterAndWrapping) {
  Brackets p;
  EditorConfig cfg;
  cfg.painter = &p;
  cfg.forceWidth = 10;
  // The painter adds 8 characters that take no columns. Counted as text they would make 26 columns
  // and three rows instead of 18 and two, and a redraw would climb too far.
  Harness h("abcdefghijk\r", cfg);  // prompt 7 + 11 chars: two rows
  EXPECT_EQ(h.ed->ReadLine().text, "abcdefghijk");
  std::string s = h.screen();
  EXPECT_NE(s.find("user=> \x1b[1mabcdefghijk\x1b[0m"), std::string::npos);
  // Each redraw returns to the prompt's row before clearing below it.
  EXPECT_NE(s.find("\x1b[1A\r\x1b[J"), std::string::npos);
}

TEST(LineEditor, PlainReaderOffATerminal) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  std::string text = "(+ 1 2)\r\nsecond\nrest-without-newline";
  ASSERT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(in[1]);
  EditorConfig cfg;
  cfg.inFd = in[0];
  cfg.outFd = out[1];
  cfg.prompt = "user=> ";
  std::string err;
  std::unique_ptr<LineEditor> ed(LineEditor::Open(cfg, err));
  ASSERT_TRUE(ed);
  EXPECT_FALSE(ed->terminal());
  EXPECT_EQ(ed->ReadLine().text, "(+ 1 2)");
  EXPECT_EQ(ed->ReadLine().text, "second");
  EXPECT_EQ(ed->ReadLine().text, "rest-without-newline");
  EXPECT_EQ(ed->ReadLine().status, LineEditor::Status::Eof);
  ::close(out[1]);
  char buf[256];
  ssize_t n = ::read(out[0], buf, sizeof buf);
  // Each of the four calls prints the prompt, the one that meets the end of input included.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "user=> user=> user=> user=> ");
  ::close(in[0]);
  ::close(out[0]);
}

// Width is counted in terminal columns: colour sequences and combining marks take none, a wide
// character takes two.
TEST(LineEditor, Widths) {
  EXPECT_EQ(qk::cli::textWidth(U"abc"), 3u);
  EXPECT_EQ(qk::cli::textWidth(U"\x1b[33m(\x1b[0m"), 1u);
  EXPECT_EQ(qk::cli::textWidth(U"\u4e2d\u6587"), 4u);  // wide
  EXPECT_EQ(qk::cli::textWidth(U"e\u0301"), 1u);       // combining accent
}

}  // namespace
