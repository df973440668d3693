// The line editor of the REPL: reads one line at a time from a terminal,
// with editing keys, history kept in a file, completion and a painter that
// colours the line as it is typed.
//
// On a terminal (standard input and output both terminals, TERM not "dumb")
// the editor puts the terminal in raw mode only while a line is being read,
// so that the program's own output and input are untouched in between; the
// mode change never discards input typed ahead. Anywhere else it is a plain
// line reader: it prints the prompt and reads up to a line feed one byte at
// a time, so that nothing beyond the line is taken from the input.
//
// Keys: printable text inserts; Enter accepts; Backspace, Delete, Ctrl-D
// (on a non-empty line) delete; arrows, Home/End, Ctrl-A/E/B/F, Alt-B/F and
// Ctrl-arrows move; Ctrl-K/U/W kill to the end, to the start and the word
// before; Ctrl-T transposes; Up/Down and Ctrl-P/N walk the history; Tab
// completes; Ctrl-L clears the screen; Ctrl-C interrupts; Ctrl-D on an empty
// line ends the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qk::cli {

using Line = std::u32string;

// The candidates for the word before the cursor: each replaces the last
// `wordLength` characters before the cursor when chosen.
struct Completion {
  std::vector<Line> candidates;
  size_t wordLength = 0;
};

class LineCompleter {
 public:
  virtual ~LineCompleter() = default;
  virtual Completion Do(const Line& line, size_t pos) = 0;
};

class LinePainter {
 public:
  virtual ~LinePainter() = default;
  // The text to show for the line: the same characters, with colour
  // sequences (which take no room on the screen) around some of them.
  virtual Line Paint(const Line& line, size_t pos) = 0;
};

struct EditorConfig {
  std::string prompt;
  std::string eofPrompt;        // shown when the input is ended with Ctrl-D
  std::string interruptPrompt;  // shown on Ctrl-C
  std::string historyFile;      // empty: history lives only in memory
  size_t historyLimit = 500;
  LineCompleter* completer = nullptr;
  LinePainter* painter = nullptr;
  int inFd = 0;
  int outFd = 1;
  // Edit as on a terminal without touching the terminal's mode (tests drive
  // the editor through pipes with this).
  bool forceTerminal = false;
  int forceWidth = 0;  // the screen width when forced; 0: ask the terminal
};

// The editing state of one line: the characters and the cursor.
struct EditBuffer {
  Line line;
  size_t pos = 0;

  void insert(char32_t c);
  void insert(const Line& text);
  bool backspace();
  bool deleteForward();
  void left();
  void right();
  void home() { pos = 0; }
  void end() { pos = line.size(); }
  void wordLeft();
  void wordRight();
  void killToEnd();
  void killToStart();
  void killWordBefore();
  void transpose();
  void set(const Line& text);
  // Replaces the n characters before the cursor.
  void replaceBefore(size_t n, const Line& text);
};

// Display width of a character (0 for combining marks, 2 for wide ones).
int charWidth(char32_t c);
// Width of a text, skipping escape sequences.
size_t textWidth(const Line& s);

Line decodeUtf8(std::string_view s);
std::string encodeUtf8(const Line& s);

class LineEditor {
 public:
  enum class Status { Line, Interrupt, Eof };
  struct ReadResult {
    Status status;
    std::string text;  // the line; for an interrupt the text typed so far
  };

  // Null on failure, with the reason in err.
  static LineEditor* Open(EditorConfig cfg, std::string& err);
  ~LineEditor();

  void SetPrompt(std::string prompt) { cfg_.prompt = std::move(prompt); }
  ReadResult ReadLine();
  // Leaves raw mode if needed; the history is already on disk.
  void Close();

  bool terminal() const { return terminal_; }
  const std::vector<std::string>& history() const { return history_; }

 private:
  explicit LineEditor(EditorConfig cfg);

  ReadResult readPlain();
  ReadResult readEdited();
  // Raw mode on and off; false when the terminal refused.
  bool enableRaw();
  void disableRaw();

  // One key from the input: a character, or a control/escape key.
  enum class Key {
    None, Char, Enter, Tab, Backspace, Delete, Left, Right, Up, Down, Home, End,
    WordLeft, WordRight, CtrlA, CtrlB, CtrlC, CtrlD, CtrlE, CtrlF, CtrlK, CtrlL,
    CtrlN, CtrlP, CtrlT, CtrlU, CtrlW, Eof,
  };
  Key readKey(char32_t& c);
  bool readByte(unsigned char& b, int timeoutMs = -1);

  void refresh();
  // Moves the cursor below the line being edited, ready for other output.
  void moveToEnd();
  void complete();
  void historyStep(int dir);
  void addHistory(const std::string& line);
  void loadHistory();
  int screenWidth() const;
  void write(std::string_view s);

  EditorConfig cfg_;
  bool terminal_ = false;
  bool raw_ = false;
  void* savedTermios_ = nullptr;  // struct termios, owned
  std::vector<std::string> history_;
  // While walking the history: the index shown and the line being typed.
  size_t histIndex_ = 0;
  Line histDraft_;
  EditBuffer buf_;
  size_t cursorRow_ = 0;  // the row of the cursor, counted from the prompt's row
};

}  // namespace qk::cli
