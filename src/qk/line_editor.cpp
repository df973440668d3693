/*
 * Reads one line at a time, either through a key-by-key editor on a terminal or as a plain byte
 * loop elsewhere. In the editor a key changes an EditBuffer, a text plus a cursor index, and
 * refresh redraws prompt and text from that state. The redraw finds its way back to the prompt
 * through cursorRow_, so code that moves the cursor by other means must set that field first.
 * History is loaded once at opening, and accepted lines pass through addHistory into memory and
 * the file.
 */
#include "qk/line_editor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/file_text.h"
#include "base/syserror.h"
#include "base/utf8.h"

namespace qk::cli {

// ---- Text helpers ----

Line decodeUtf8(std::string_view s) {
  Line out;
  while (!s.empty()) {
    int32_t r;
    int w = vm::decodeRune(s, r);
    out.push_back(static_cast<char32_t>(r));
    s.remove_prefix(static_cast<size_t>(w));
  }
  return out;
}

std::string encodeUtf8(const Line& s) {
  std::string out;
  for (char32_t c : s) vm::appendRune(out, static_cast<int32_t>(c));
  return out;
}

int charWidth(char32_t c) {
  if (c < 0x20 || c == 0x7f) return 0;
  if (c < 0x7f) return 1;
  auto ch = static_cast<UChar32>(c);
  int type = u_charType(ch);
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) return 0;
  int ea = u_getIntPropertyValue(ch, UCHAR_EAST_ASIAN_WIDTH);
  return ea == U_EA_WIDE || ea == U_EA_FULLWIDTH ? 2 : 1;
}

size_t textWidth(const Line& s) {
  size_t w = 0;
  for (size_t i = 0; i < s.size(); i++) {
    // The inner loop stops on the final byte, and the for loop's own i++ steps over it: ESC [ 3 1
    // m a b measures 2. An unfinished sequence runs to the end and adds nothing.
    if (s[i] == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
      // A control sequence ends with a byte from @ to ~.
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) i++;
      continue;
    }
    w += static_cast<size_t>(charWidth(s[i]));
  }
  return w;
}

// ---- EditBuffer ----

namespace {
// Decides where wordLeft and wordRight stop. The hyphen counts, so foo-bar is one word, and so
// does every character above ASCII.
bool isWordChar(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' ||
         c > 0x7f;
}
}  // namespace

void EditBuffer::insert(char32_t c) { line.insert(line.begin() + static_cast<std::ptrdiff_t>(pos++), c); }

void EditBuffer::insert(const Line& text) {
  line.insert(pos, text);
  pos += text.size();
}

bool EditBuffer::backspace() {
  if (pos == 0) return false;
  line.erase(--pos, 1);
  return true;
}

bool EditBuffer::deleteForward() {
  if (pos >= line.size()) return false;
  line.erase(pos, 1);
  return true;
}

void EditBuffer::left() {
  if (pos > 0) pos--;
}

void EditBuffer::right() {
  if (pos < line.size()) pos++;
}

void EditBuffer::wordLeft() {
  while (pos > 0 && !isWordChar(line[pos - 1])) pos--;
  while (pos > 0 && isWordChar(line[pos - 1])) pos--;
}

void EditBuffer::wordRight() {
  while (pos < line.size() && !isWordChar(line[pos])) pos++;
  while (pos < line.size() && isWordChar(line[pos])) pos++;
}

void EditBuffer::killToEnd() { line.erase(pos); }

void EditBuffer::killToStart() {
  line.erase(0, pos);
  pos = 0;
}

// Words are split at blanks only, unlike in wordLeft. In "foo b(r  " with the cursor at 9, pos
// goes to 7, then to 4, and "foo " is left.
void EditBuffer::killWordBefore() {
  size_t end = pos;
  while (pos > 0 && line[pos - 1] == ' ') pos--;
  while (pos > 0 && line[pos - 1] != ' ') pos--;
  line.erase(pos, end - pos);
}

// Swaps the characters on either side of the cursor and steps past them: "abc" with the cursor at
// 1 becomes "bac" with it at 2. At the end of the line the last two are swapped instead and the
// cursor returns to the end.
void EditBuffer::transpose() {
  if (pos == 0 || line.size() < 2) return;
  if (pos == line.size()) pos--;
  std::swap(line[pos - 1], line[pos]);
  pos++;
}

void EditBuffer::set(const Line& text) {
  line = text;
  pos = line.size();
}

// n is cut to the cursor position so that the subtraction cannot wrap. With "(pri" and the cursor
// at 4, replacing 3 characters by "print " gives "(print " and puts the cursor at 7.
void EditBuffer::replaceBefore(size_t n, const Line& text) {
  n = std::min(n, pos);
  line.replace(pos - n, n, text);
  pos = pos - n + text.size();
}

// ---- LineEditor ----

LineEditor::LineEditor(EditorConfig cfg) : cfg_(std::move(cfg)) {}

// Close must come first, since leaving raw mode reads the saved settings that are freed next.
LineEditor::~LineEditor() {
  Close();
  delete static_cast<termios*>(savedTermios_);
}

// The caller owns the returned editor. With forceTerminal no settings are saved and savedTermios_
// stays null, which works only because enableRaw returns before reading it. When neither branch
// sets terminal_, ReadLine uses the plain reader.
LineEditor* LineEditor::Open(EditorConfig cfg, std::string& err) {
  auto* ed = new LineEditor(std::move(cfg));
  if (ed->cfg_.forceTerminal) {
    ed->terminal_ = true;
  } else {
    const char* term = std::getenv("TERM");
    bool dumb = term && (std::strcmp(term, "dumb") == 0 || std::strcmp(term, "cons25") == 0);
    if (isatty(ed->cfg_.inFd) && isatty(ed->cfg_.outFd) && !dumb) {
      auto* t = new termios;
      if (tcgetattr(ed->cfg_.inFd, t) != 0) {
        err = errors::SysErrorText(errno);
        delete t;
        delete ed;
        return nullptr;
      }
      ed->savedTermios_ = t;
      ed->terminal_ = true;
    }
  }
  ed->loadHistory();
  return ed;
}

void LineEditor::Close() { disableRaw(); }

bool LineEditor::enableRaw() {
  if (cfg_.forceTerminal || raw_) return true;
  termios raw = *static_cast<termios*>(savedTermios_);
  // With ICRNL off, Enter arrives as 13 instead of 10. With OPOST off, a bare line feed no longer
  // returns to column 0, so rows written in raw mode must end in \r\n.
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSADRAIN, not TCSAFLUSH: input typed ahead (or pasted) must survive.
  if (tcsetattr(cfg_.inFd, TCSADRAIN, &raw) != 0) return false;
  raw_ = true;
  return true;
}

void LineEditor::disableRaw() {
  if (!raw_) return;
  tcsetattr(cfg_.inFd, TCSADRAIN, static_cast<termios*>(savedTermios_));
  raw_ = false;
}

void LineEditor::write(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(cfg_.outFd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// A negative timeout blocks until input comes. End of input, a read error and an expired wait all
// give false; readKey reads the first byte of a key without a timeout, so false there means Eof.
bool LineEditor::readByte(unsigned char& b, int timeoutMs) {
  if (timeoutMs >= 0) {
    pollfd p{cfg_.inFd, POLLIN, 0};
    int r;
    do r = poll(&p, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
  }
  for (;;) {
    ssize_t n = ::read(cfg_.inFd, &b, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Asked afresh at each redraw, so a resized window is noticed. The result is above 0, which the
// divisions in refresh and moveToEnd rely on.
int LineEditor::screenWidth() const {
  if (cfg_.forceWidth > 0) return cfg_.forceWidth;
  winsize ws{};
  if (ioctl(cfg_.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

LineEditor::Key LineEditor::readKey(char32_t& c) {
  unsigned char b;
  if (!readByte(b)) return Key::Eof;
  switch (b) {
    case 1: return Key::CtrlA;
    case 2: return Key::CtrlB;
    case 3: return Key::CtrlC;
    case 4: return Key::CtrlD;
    case 5: return Key::CtrlE;
    case 6: return Key::CtrlF;
    case 8: return Key::Backspace;
    case 9: return Key::Tab;
    case 10:
    case 13: return Key::Enter;
    case 11: return Key::CtrlK;
    case 12: return Key::CtrlL;
    case 14: return Key::CtrlN;
    case 16: return Key::CtrlP;
    case 20: return Key::CtrlT;
    case 21: return Key::CtrlU;
    case 23: return Key::CtrlW;
    case 127: return Key::Backspace;
    case 27: break;
    default:
      if (b < 0x20) return Key::None;
      if (b < 0x80) {
        c = b;
        return Key::Char;
      } else {
        // A UTF-8 sequence: the lead byte says how many follow.
        std::string seq(1, static_cast<char>(b));
        // For example, 0xe2 announces two more bytes. If one does not arrive within 100 ms, what
        // was collected is decoded as it stands.
        int more = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : 0;
        for (int i = 0; i < more; i++) {
          unsigned char n;
          if (!readByte(n, 100)) break;
          seq += static_cast<char>(n);
        }
        int32_t r;
        vm::decodeRune(seq, r);
        c = static_cast<char32_t>(r);
        return Key::Char;
      }
  }
  // An escape sequence; a lone ESC (nothing follows soon) is ignored.
  unsigned char s0;
  if (!readByte(s0, 50)) return Key::None;
  if (s0 == 'b') return Key::WordLeft;
  if (s0 == 'f') return Key::WordRight;
  if (s0 != '[' && s0 != 'O') return Key::None;
  std::string params;
  unsigned char fin;
  // Collects parameters up to the final byte. Ctrl-Right, sent as ESC [ 1 ; 5 C, leaves "1;5" in
  // params and C in fin. The size cap bounds malformed input.
  for (;;) {
    if (!readByte(fin, 50)) return Key::None;
    if (fin >= 0x40 && fin <= 0x7e) break;
    params += static_cast<char>(fin);
    if (params.size() > 16) return Key::None;
  }
  bool ctrl = params.find(";5") != std::string::npos || params.find(";3") != std::string::npos;
  switch (fin) {
    case 'A': return Key::Up;
    case 'B': return Key::Down;
    case 'C': return ctrl ? Key::WordRight : Key::Right;
    case 'D': return ctrl ? Key::WordLeft : Key::Left;
    case 'H': return Key::Home;
    case 'F': return Key::End;
    case '~':
      if (params == "1" || params == "7") return Key::Home;
      if (params == "4" || params == "8") return Key::End;
      if (params == "3") return Key::Delete;
      return Key::None;
    default: return Key::None;
  }
}

// Rows and columns come from dividing display widths by the screen width. With 80 columns, a
// prompt of 4, 80 narrow characters and the cursor at 10, the text ends in row 1 and the cursor
// belongs in row 0, column 14, so the output goes up one and right 14.
void LineEditor::refresh() {
  size_t cols = static_cast<size_t>(screenWidth());
  Line prompt = decodeUtf8(cfg_.prompt);
  size_t pw = textWidth(prompt);
  std::string out;
  // Back to the prompt's row, then redraw everything below it.
  if (cursorRow_ > 0) out += "\x1b[" + std::to_string(cursorRow_) + "A";
  out += "\r\x1b[J";
  out += cfg_.prompt;
  Line shown = cfg_.painter && !buf_.line.empty() ? cfg_.painter->Paint(buf_.line, buf_.pos) : buf_.line;
  out += encodeUtf8(shown);
  // Measured on the plain text, not on the painted one, so a painter that added or dropped visible
  // characters would misplace the cursor.
  size_t total = pw + textWidth(buf_.line);
  size_t cur = pw + textWidth(buf_.line.substr(0, buf_.pos));
  // A line that fills its last row exactly leaves the terminal waiting to
  // wrap; start the next row so that the cursor arithmetic holds.
  if (total > 0 && total % cols == 0) out += "\r\n";
  size_t endRow = total / cols;
  size_t row = cur / cols, col = cur % cols;
  if (endRow > row) out += "\x1b[" + std::to_string(endRow - row) + "A";
  out += "\r";
  if (col > 0) out += "\x1b[" + std::to_string(col) + "C";
  cursorRow_ = row;
  write(out);
}

// Relies on refresh having drawn the current buffer, as moving down creates no new rows. Zeroing
// cursorRow_ makes the next refresh take the row it starts on as the prompt's row.
void LineEditor::moveToEnd() {
  size_t cols = static_cast<size_t>(screenWidth());
  size_t pw = textWidth(decodeUtf8(cfg_.prompt));
  size_t total = pw + textWidth(buf_.line);
  size_t endRow = total / cols;
  if (endRow > cursorRow_) write("\x1b[" + std::to_string(endRow - cursorRow_) + "B");
  cursorRow_ = 0;
}

void LineEditor::complete() {
  if (!cfg_.completer) return;
  Completion c = cfg_.completer->Do(buf_.line, buf_.pos);
  if (c.candidates.empty()) return;
  if (c.candidates.size() == 1) {
    buf_.replaceBefore(c.wordLength, c.candidates[0]);
    refresh();
    return;
  }
  // Several: extend the word to their common prefix, or list them when the
  // word already is that prefix.
  Line prefix = c.candidates[0];
  // For "print " and "println " the prefix shrinks to "print". With "pri" typed that is longer
  // than the word and replaces it; with "print" typed it is not, so the names are listed.
  for (auto& cand : c.candidates) {
    size_t n = 0;
    while (n < prefix.size() && n < cand.size() && prefix[n] == cand[n]) n++;
    prefix.resize(n);
  }
  size_t word = std::min(c.wordLength, buf_.pos);
  if (prefix.size() > word) {
    buf_.replaceBefore(word, prefix);
    refresh();
    return;
  }
  // Listed without the blank that follows each name.
  std::vector<Line> sorted;
  for (auto& cand : c.candidates) {
    Line name = cand;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    sorted.push_back(name);
  }
  std::sort(sorted.begin(), sorted.end());
  size_t widest = 0;
  for (auto& s : sorted) widest = std::max(widest, textWidth(s));
  size_t cols = static_cast<size_t>(screenWidth());
  // Two blanks separate the columns: a screen of 80 and a widest name of 10 give 6 per row. The
  // minimum of 1 keeps the remainder below from dividing by zero.
  size_t per = std::max<size_t>(1, cols / (widest + 2));
  constexpr size_t kShown = 200;
  std::string out = "\r\n";
  size_t shown = std::min(sorted.size(), kShown);
  for (size_t i = 0; i < shown; i++) {
    std::string s = encodeUtf8(sorted[i]);
    bool lastInRow = (i + 1) % per == 0 || i + 1 == shown;
    out += s;
    if (!lastInRow) out += std::string(widest + 2 - textWidth(sorted[i]), ' ');
    else out += "\r\n";
  }
  if (sorted.size() > shown) out += "... and " + std::to_string(sorted.size() - shown) + " more\r\n";
  // The cursor must reach the line's last row before the list is written, or the list would
  // overwrite wrapped text. The list ends with a line break, so refresh draws the prompt below it.
  moveToEnd();
  write(out);
  cursorRow_ = 0;
  refresh();
}

// An index equal to history_.size() stands for the line being typed. With 3 entries, Up goes from
// 3 to 2, the newest, and Down from 2 to 3 brings the draft back. Edits to a recalled entry are
// not stored in history_ and vanish at the next step.
void LineEditor::historyStep(int dir) {
  if (history_.empty()) return;
  if (histIndex_ == history_.size()) histDraft_ = buf_.line;
  if (dir < 0) {
    if (histIndex_ == 0) return;
    histIndex_--;
  } else {
    if (histIndex_ >= history_.size()) return;
    histIndex_++;
  }
  buf_.set(histIndex_ == history_.size() ? histDraft_ : decodeUtf8(history_[histIndex_]));
  refresh();
}

void LineEditor::loadHistory() {
  if (cfg_.historyFile.empty()) return;
  std::string data;
  int err = 0;
  if (resolver::readFileText(cfg_.historyFile, data, err) != resolver::FileStep::None) return;
  size_t start = 0;
  size_t lines = 0;
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    if (nl == std::string::npos) nl = data.size();
    if (nl > start) history_.push_back(data.substr(start, nl - start));
    lines++;
    start = nl + 1;
  }
  if (history_.size() > cfg_.historyLimit)
    history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(cfg_.historyLimit));
  // A file grown far beyond the limit is rewritten with the newest entries,
  // through a new file renamed over the old one so that nothing is lost on
  // a failure half-way.
  if (lines > 2 * cfg_.historyLimit) {
    std::string tmp = cfg_.historyFile + ".tmp";
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
      std::string text;
      for (auto& h : history_) text += h + "\n";
      // A short write counts as a failure, and close runs even then. The old file is replaced only
      // when both succeeded.
      bool ok = ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ok = ::close(out) == 0 && ok;
      if (!ok || ::rename(tmp.c_str(), cfg_.historyFile.c_str()) != 0) ::unlink(tmp.c_str());
    }
  }
}

// A line feed inside the text would come back as two entries on loading. Only the latest entry is
// compared for a repeat.
void LineEditor::addHistory(const std::string& line) {
  if (line.empty() || line.find('\n') != std::string::npos) return;
  if (!history_.empty() && history_.back() == line) return;
  history_.push_back(line);
  if (history_.size() > cfg_.historyLimit) history_.erase(history_.begin());
  if (cfg_.historyFile.empty()) return;
  // The history may hold what was typed at the prompt: readable only by
  // its owner.
  int fd = ::open(cfg_.historyFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string rec = line + "\n";
  ssize_t n;
  do n = ::write(fd, rec.data(), rec.size());
  while (n < 0 && errno == EINTR);
  ::close(fd);
}

LineEditor::ReadResult LineEditor::ReadLine() {
  return terminal_ ? readEdited() : readPlain();
}

LineEditor::ReadResult LineEditor::readPlain() {
  write(cfg_.prompt);
  std::string line;
  bool any = false;
  unsigned char b;
  while (readByte(b)) {
    any = true;
    if (b == '\n') break;
    line += static_cast<char>(b);
  }
  // Eof needs that no byte came at all: an empty line has at least its line feed and is a Line.
  // Text cut off before a line feed is returned as a line too.
  if (!any) return {Status::Eof, ""};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return {Status::Line, line};
}

// The loop ends only through done, so disableRaw runs after each outcome; a return inside the
// switch would leave the terminal raw.
LineEditor::ReadResult LineEditor::readEdited() {
  if (!enableRaw()) return readPlain();
  buf_ = EditBuffer{};
  histIndex_ = history_.size();
  histDraft_.clear();
  cursorRow_ = 0;
  refresh();
  ReadResult result{Status::Eof, ""};
  for (bool done = false; !done;) {
    char32_t c = 0;
    Key k = readKey(c);
    switch (k) {
      case Key::Char:
        buf_.insert(c);
        refresh();
        break;
      case Key::Enter:
        buf_.end();
        refresh();
        moveToEnd();
        write("\r\n");
        result = {Status::Line, encodeUtf8(buf_.line)};
        addHistory(result.text);
        done = true;
        break;
      case Key::CtrlC:
        buf_.end();
        refresh();
        moveToEnd();
        write(cfg_.interruptPrompt + "\r\n");
        result = {Status::Interrupt, encodeUtf8(buf_.line)};
        done = true;
        break;
      case Key::CtrlD:
        // At the end of a non-empty line Ctrl-D deletes nothing but must not end the input, so the
        // break stands outside the inner test.
        if (!buf_.line.empty()) {
          if (buf_.deleteForward()) refresh();
          break;
        }
        [[fallthrough]];
      case Key::Eof:
        moveToEnd();
        write(cfg_.eofPrompt + "\r\n");
        result = {Status::Eof, ""};
        done = true;
        break;
      case Key::Tab: complete(); break;
      case Key::Backspace:
        if (buf_.backspace()) refresh();
        break;
      case Key::Delete:
        if (buf_.deleteForward()) refresh();
        break;
      case Key::Left:
      case Key::CtrlB: buf_.left(), refresh(); break;
      case Key::Right:
      case Key::CtrlF: buf_.right(), refresh(); break;
      case Key::Home:
      case Key::CtrlA: buf_.home(), refresh(); break;
      case Key::End:
      case Key::CtrlE: buf_.end(), refresh(); break;
      case Key::WordLeft: buf_.wordLeft(), refresh(); break;
      case Key::WordRight: buf_.wordRight(), refresh(); break;
      case Key::CtrlK: buf_.killToEnd(), refresh(); break;
      case Key::CtrlU: buf_.killToStart(), refresh(); break;
      case Key::CtrlW: buf_.killWordBefore(), refresh(); break;
      case Key::CtrlT: buf_.transpose(), refresh(); break;
      case Key::Up:
      case Key::CtrlP: historyStep(-1); break;
      case Key::Down:
      case Key::CtrlN: historyStep(1); break;
      case Key::CtrlL:
        // The cursor is now in the top row of an empty screen, so the stored row no longer
        // applies.
        write("\x1b[H\x1b[2J");
        cursorRow_ = 0;
        refresh();
        break;
      case Key::None: break;
    }
  }
  disableRaw();
  return result;
}

}  // namespace qk::cli
