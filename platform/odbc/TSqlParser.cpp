/*
 * Turns one T-SQL text into a ParsedStatement in two passes. Tokenize cuts the text into words,
 * bracket-quoted names, string and integer literals, @variables and symbols, and ends the list
 * with an End token. Parser then walks that vector with a cursor that never moves past End. Parse
 * picks the form by its first word (SELECT, WAITFOR, or otherwise a procedure call) and matches
 * each form against a fixed shape, mostly through Seq, so extra or reordered clauses fail. A shape
 * mismatch throws through Fail, which names the token at the cursor.
 */
#include "TSqlParser.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "SqlError.h"

namespace sqlstandin {

namespace {

enum class TokKind { Word, Quoted, String, Number, Variable, Symbol, End };

struct Token {
  TokKind kind = TokKind::End;
  std::string text;
  bool national = false;
};

// '@', '#' and '$' count as word characters, so a word or a variable may contain them after its
// first character.
bool WordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#' || c == '$'; }

bool SameWord(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

SqlError Unclosed(const std::string& rest) {
  return SqlError("42000", 105, "Unclosed quotation mark after the character string '" + rest + "'.");
}

std::vector<Token> Tokenize(const std::string& s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    Token t;
    // A bracketed name keeps its contents verbatim, with "]]" standing for one "]", so "[a]]b]"
    // gives a]b.
    if (c == '[') {
      size_t j = i + 1;
      for (;;) {
        if (j >= s.size()) throw Unclosed(s.substr(i + 1));
        if (s[j] == ']') {
          if (j + 1 < s.size() && s[j + 1] == ']') {
            t.text.push_back(']');
            j += 2;
            continue;
          }
          break;
        }
        t.text.push_back(s[j++]);
      }
      if (t.text.empty()) throw SqlError("42000", 1038, "An object or column name is missing or empty.");
      t.kind = TokKind::Quoted;
      i = j + 1;
    } else if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < s.size() && s[i + 1] == '\'')) {
      t.national = c != '\'';
      size_t j = i + (t.national ? 2 : 1);
      for (;;) {
        if (j >= s.size()) throw Unclosed(t.text);
        if (s[j] == '\'') {
          if (j + 1 < s.size() && s[j + 1] == '\'') {
            t.text.push_back('\'');
            j += 2;
            continue;
          }
          break;
        }
        t.text.push_back(s[j++]);
      }
      t.kind = TokKind::String;
      i = j + 1;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      t.kind = TokKind::Number;
      t.text = s.substr(i, j - i);
      i = j;
    } else if (c == '@' && i + 1 < s.size() && WordChar(s[i + 1])) {
      size_t j = i + 1;
      while (j < s.size() && WordChar(s[j])) ++j;
      t.kind = TokKind::Variable;
      t.text = s.substr(i + 1, j - i - 1);
      i = j;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '#') {
      size_t j = i;
      while (j < s.size() && WordChar(s[j])) ++j;
      t.kind = TokKind::Word;
      t.text = s.substr(i, j - i);
      i = j;
    } else {
      // Two-character operators are tried first, so "<=" becomes one token rather than "<"
      // followed by "=". Any character outside the list is a syntax error.
      static const char* const twoChar[] = {">=", "<=", "<>", "!="};
      t.kind = TokKind::Symbol;
      for (const char* op : twoChar)
        if (s.compare(i, 2, op) == 0) t.text = op;
      if (t.text.empty()) {
        if (!std::strchr("=<>&*+-(),.;%/|^~!", c)) throw SyntaxErrorNear(std::string(1, c));
        t.text = std::string(1, c);
      }
      i += t.text.size();
    }
    out.push_back(std::move(t));
  }
  // The trailing End token lets Peek and Next run off the end safely.
  out.push_back(Token{});
  return out;
}

class Parser {
 public:
  explicit Parser(const std::string& sql) : m_tokens(Tokenize(sql)) {}

  ParsedStatement Parse() {
    // Empty or blank text leaves only the End token and is reported as a syntax error near ''.
    if (m_tokens.front().kind == TokKind::End) throw SqlError("42000", 102, "Incorrect syntax near ''.");
    ParsedStatement st;
    if (IsWord("SELECT")) {
      st = Select();
    } else if (IsWord("WAITFOR")) {
      st = WaitFor();
    } else {
      // Anything that does not start with SELECT or WAITFOR is read as a procedure call, with EXEC
      // or EXECUTE optional.
      if (IsWord("EXEC") || IsWord("EXECUTE")) Next();
      st = Call();
    }
    // One trailing semicolon is allowed; any other leftover token is a syntax error.
    if (IsSymbol(";")) Next();
    if (Peek().kind != TokKind::End) Fail();
    return st;
  }

 private:
  const Token& Peek(size_t ahead = 0) const {
    size_t k = std::min(m_pos + ahead, m_tokens.size() - 1);
    return m_tokens[k];
  }
  void Next() {
    if (m_pos + 1 < m_tokens.size()) ++m_pos;
  }
  bool IsWord(const char* w, size_t ahead = 0) const {
    return Peek(ahead).kind == TokKind::Word && SameWord(Peek(ahead).text, w);
  }
  bool IsSymbol(const char* s, size_t ahead = 0) const {
    return Peek(ahead).kind == TokKind::Symbol && Peek(ahead).text == s;
  }

  [[noreturn]] void Fail() const {
    const Token& t = Peek();
    if (t.kind == TokKind::End) {
      // At the end of the text the error names the last real token, because nothing is left at the
      // cursor.
      std::string last = m_pos > 0 ? m_tokens[m_pos - 1].text : "";
      throw SyntaxErrorNear(last);
    }
    throw SyntaxErrorNear(t.kind == TokKind::Variable ? "@" + t.text : t.text);
  }

  // Matches a blank-separated sequence of words and symbols, words without regard to case.
  void Seq(const char* pattern) {
    const char* p = pattern;
    while (*p) {
      while (*p == ' ') ++p;
      const char* e = p;
      while (*e && *e != ' ') ++e;
      if (e == p) break;
      std::string piece(p, e);
      const Token& t = Peek();
      // The first character of each piece picks the token kind. A digit requires an equal Number,
      // and a word character requires a Word compared without case. Anything else requires an
      // equal Symbol. A bracket-quoted name never matches a word piece.
      bool ok = std::isdigit(static_cast<unsigned char>(piece[0])) ? (t.kind == TokKind::Number && t.text == piece)
                : WordChar(piece[0]) ? (t.kind == TokKind::Word && SameWord(t.text, piece.c_str()))
                                     : (t.kind == TokKind::Symbol && t.text == piece);
      if (!ok) Fail();
      Next();
      p = e;
    }
  }

  std::string NamePart() {
    const Token& t = Peek();
    if (t.kind != TokKind::Word && t.kind != TokKind::Quoted) Fail();
    std::string s = t.text;
    Next();
    return s;
  }

  ObjectName Name() {
    std::vector<std::string> parts{NamePart()};
    std::string text = parts.back();
    // At most three parts are read. For "db.dbo.proc", database is db, schema is dbo and object is
    // proc; a fourth "." is left for the caller.
    while (IsSymbol(".") && parts.size() < 3) {
      Next();
      parts.push_back(NamePart());
      text += "." + parts.back();
    }
    ObjectName n;
    n.text = text;
    n.object = parts.back();
    if (parts.size() >= 2) n.schema = parts[parts.size() - 2];
    if (parts.size() == 3) n.database = parts[0];
    return n;
  }

  std::string String() {
    if (Peek().kind != TokKind::String) Fail();
    std::string s = Peek().text;
    Next();
    return s;
  }

  // An integer literal with an optional sign; saturates beyond 64 bits.
  int64_t Integer(bool* overflow = nullptr) {
    bool negative = false;
    if (IsSymbol("-") || IsSymbol("+")) {
      negative = Peek().text == "-";
      Next();
    }
    if (Peek().kind != TokKind::Number) Fail();
    const std::string& digits = Peek().text;
    unsigned long long v = 0;
    bool over = false;
    for (char c : digits) {
      // The check before multiplying detects overflow past 2^64-1 and saturates instead of
      // wrapping.
      unsigned d = unsigned(c - '0');
      if (v > (ULLONG_MAX - d) / 10) {
        over = true;
        v = ULLONG_MAX;
        break;
      }
      v = v * 10 + d;
    }
    Next();
    // A negative literal may reach 2^63, the magnitude of LLONG_MIN. So "-9223372036854775808" is
    // exact, while "9223372036854775808" saturates to LLONG_MAX with overflow set.
    unsigned long long limit = negative ? 1ULL + LLONG_MAX : LLONG_MAX;
    if (v > limit) {
      over = true;
      v = limit;
    }
    if (overflow) *overflow = over;
    // 2^63 is returned as LLONG_MIN directly, because negating it as int64_t would overflow.
    return negative ? (v == 1ULL + LLONG_MAX ? LLONG_MIN : -static_cast<int64_t>(v)) : static_cast<int64_t>(v);
  }

  ProcedureCall Call() {
    ProcedureCall call;
    call.procedure = Name();
    if (Peek().kind == TokKind::End || IsSymbol(";")) return call;
    for (;;) {
      Argument a;
      if (Peek().kind == TokKind::Variable) {
        a.name = Peek().text;
        Next();
        Seq("=");
      }
      if (Peek().kind == TokKind::String) {
        a.isText = true;
        a.national = Peek().national;
        a.text = String();
      } else {
        a.integer = Integer(&a.integerOverflow);
        // The text is rebuilt from the parsed value, so "+007" becomes "7" and an overflowing
        // literal becomes its saturated bound.
        a.text = std::to_string(a.integer);
      }
      call.arguments.push_back(std::move(a));
      // Arguments are separated by commas, and named and positional ones may be mixed.
      if (!IsSymbol(",")) break;
      Next();
    }
    return call;
  }

  WaitForDelay WaitFor() {
    Seq("WAITFOR DELAY");
    std::string text = String();
    auto bad = [&] {
      return SqlError("42000", 148, "Incorrect time syntax in time string '" + text + "' used with WAITFOR.");
    };
    // hh:mm[:ss[.mmm]], at most 24 hours.
    int fields[3] = {0, 0, 0};
    int ms = 0;
    size_t i = 0;
    int n = 0;
    // n indexes the last field read. "00:00:05" stops with n = 2, and a lone "5" stops with n = 0,
    // which is rejected below because at least hours and minutes are needed.
    for (; n < 3; ++n) {
      size_t start = i;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      if (i == start || i - start > 2) throw bad();
      fields[n] = std::stoi(text.substr(start, i - start));
      if (i >= text.size() || text[i] != ':') break;
      ++i;
    }
    if (n == 0) throw bad();
    if (i < text.size() && text[i] == '.' && n == 2) {
      size_t start = ++i;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      if (i == start || i - start > 3) throw bad();
      ms = std::stoi(text.substr(start, i - start));
      // Pads the fraction to milliseconds, so ".5" gives 500 and "00:00:01.5" totals 1500 ms.
      for (size_t k = i - start; k < 3; ++k) ms *= 10;
    }
    if (i != text.size() || fields[1] > 59 || fields[2] > 59 || fields[0] > 24) throw bad();
    WaitForDelay w;
    w.milliseconds = ((int64_t(fields[0]) * 60 + fields[1]) * 60 + fields[2]) * 1000 + ms;
    // Caps the delay at exactly 24 hours, so "24:00:01" gives 86401000 ms and is rejected.
    if (w.milliseconds > 24LL * 3600 * 1000) throw bad();
    return w;
  }

  SelectQuery Select() {
    SelectQuery q;
    Seq("SELECT");
    if (IsWord("TOP")) {
      Next();
      bool paren = IsSymbol("(");
      if (paren) Next();
      int64_t n = Integer();
      // Integer admits a sign, so a negative TOP has to be rejected here.
      if (n < 0) throw SqlError("42000", 1060, "The number of rows in the TOP clause must be an integer.");
      if (paren) Seq(")");
      q.top = n;
    }
    // The word after SELECT (and after TOP) chooses one of the four known shapes. Any other word
    // falls through to the footage query, whose fixed text then fails.
    if (IsWord("CAST")) {
      RegistryCountQuery r;
      Seq("CAST ( count ( idx ) as VARCHAR ( 10 ) ) as key_value FROM");
      r.view = Name();
      Seq("WHERE path_name like");
      r.pattern = String();
      Seq("AND user_name =");
      r.user = String();
      q.query = r;
    } else if (IsWord("MAX")) {
      AuditMaxQuery r;
      Seq("MAX ( idx ) AS max_idx FROM");
      r.table = Name();
      q.query = r;
    } else if (IsWord("COUNT")) {
      AuditCountQuery r;
      Seq("COUNT ( idx ) AS record_count FROM");
      r.table = Name();
      Seq("WHERE idx >");
      r.idxAbove = Integer();
      Seq("AND error_level =");
      r.errorLevel = Integer();
      q.query = r;
    } else {
      q.query = Footage();
    }
    return q;
  }

  FootageQuery Footage() {
    FootageQuery f;
    Seq("d . directory AS footage_directory , e . footage_filename AS footage_filename , "
        "e . footage_number_images AS footage_number_images , e . start_time as start_time , "
        "e . end_time as end_time , ( record_constant + record_motion * 2 + record_alarm * 4 ) as record_mode "
        "FROM");
    f.events = Name();
    Seq("e ,");
    f.directory = Name();
    Seq("d WHERE e . camera_number =");
    f.camera = Integer();
    // A word in Peek(1) tells a flag or mask condition apart from the fixed "AND ( e . end_time"
    // that follows them.
    while (IsWord("AND") && Peek(1).kind == TokKind::Word) {
      Next();
      if (IsWord("record_constant") || IsWord("record_motion") || IsWord("record_alarm")) {
        std::string column = Peek().text;
        for (auto& c : column) c = char(std::tolower(static_cast<unsigned char>(c)));
        Next();
        Seq("=");
        f.flags.push_back({column, Integer()});
      } else if (IsWord("alarm_mask")) {
        Next();
        Seq("&");
        int64_t mask = Integer();
        Seq("=");
        f.masks.push_back({mask, Integer()});
      } else {
        Fail();
      }
    }
    Seq("AND ( e . end_time >=");
    f.endFrom = String();
    Seq("AND e . start_time <=");
    f.startTo = String();
    // The closing clauses, ORDER BY included, must appear exactly as shown, token for token.
    Seq(") AND ( e . directory_id = d . idx ) ORDER BY e . start_time , e . idx");
    return f;
  }

  std::vector<Token> m_tokens;
  size_t m_pos = 0;
};

}  // namespace

ParsedStatement ParseStatement(const std::string& sql) { return Parser(sql).Parse(); }

}  // namespace sqlstandin
