// Readable names: the parsers of Delphi's and C++Builder's compiler names.
//
// Both parsers read a name from the front through a string_view, fail by returning false or an
// empty optional (never by raising), count their nesting against kReadableNameMaxDepth and charge
// every piece of text they build to a budget, so that a hostile name (a long chain of pointers, a
// parameter repeated by back references) costs at most a fixed multiple of its length.
#include "debuginfo/readable_names.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// Letters, digits, "_" and the bytes of non-ASCII characters: what identifiers of both languages
// are made of.
bool IsIdentChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || IsLower(c) || c == '_' || u >= 0x80;
}

bool Eat(std::string_view& in, std::string_view prefix) {
  if (in.substr(0, prefix.size()) != prefix) return false;
  in.remove_prefix(prefix.size());
  return true;
}

std::string_view TakeIdent(std::string_view& in) {
  size_t n = 0;
  while (n < in.size() && IsIdentChar(in[n])) ++n;
  std::string_view ident = in.substr(0, n);
  in.remove_prefix(n);
  return ident;
}

// Decimal digits as a count no larger than limit; false for none or a larger value.
bool TakeCount(std::string_view& in, size_t limit, size_t& count) {
  size_t n = 0;
  count = 0;
  while (n < in.size() && IsDigit(in[n])) {
    const auto digit = static_cast<size_t>(in[n] - '0');
    if (digit > limit || count > (limit - digit) / 10) return false;
    count = count * 10 + digit;
    ++n;
  }
  in.remove_prefix(n);
  return n > 0;
}

// ---- C++Builder ----

struct TOperatorName {
  std::string_view Code;
  std::string_view Name;
};

// The operators after "$b", as the Borland mangling names them.
constexpr TOperatorName kOperators[] = {
    {"add", "operator +"},        {"sub", "operator -"},    {"mul", "operator *"},       {"div", "operator /"},
    {"mod", "operator %"},        {"and", "operator &"},    {"or", "operator |"},        {"xor", "operator ^"},
    {"not", "operator !"},        {"cmp", "operator ~"},    {"asg", "operator ="},       {"lss", "operator <"},
    {"gtr", "operator >"},        {"leq", "operator <="},   {"geq", "operator >="},      {"eql", "operator =="},
    {"neq", "operator !="},       {"lsh", "operator <<"},   {"rsh", "operator >>"},      {"inc", "operator ++"},
    {"dec", "operator --"},       {"subs", "operator []"},  {"call", "operator ()"},     {"arow", "operator ->"},
    {"arwm", "operator ->*"},     {"new", "operator new"},  {"dele", "operator delete"}, {"nwa", "operator new[]"},
    {"dla", "operator delete[]"}, {"rplu", "operator +="},  {"rmin", "operator -="},     {"rmul", "operator *="},
    {"rdiv", "operator /="},      {"rmod", "operator %="},  {"rand", "operator &="},     {"ror", "operator |="},
    {"rxor", "operator ^="},      {"rlsh", "operator <<="}, {"rrsh", "operator >>="},    {"land", "operator &&"},
    {"lor", "operator ||"},       {"coma", "operator ,"},   {"ind", "operator *"},       {"adr", "operator &"},
};

// A type as declarator parts, so that pointers to functions and arrays come out as C++ writes
// them: Base, then Declarator (pointers, references and their qualifiers), then Suffix (a
// function's parameters or an array's bounds), with the declarator in parentheses when both are
// there: "void (*)(int)".
struct TType {
  std::string Base;
  std::string Declarator;
  std::string Suffix;

  size_t Size() const { return Base.size() + Declarator.size() + Suffix.size() + 3; }
  std::string Text() const {
    if (Suffix.empty()) return Declarator.empty() ? Base : Base + " " + Declarator;
    return Declarator.empty() ? Base + Suffix : Base + " (" + Declarator + ")" + Suffix;
  }
};

class TBorlandDemangler {
 public:
  explicit TBorlandDemangler(size_t limit) : limit_(limit), budget_(limit > kMaxSize / 4 ? kMaxSize : 4 * limit) {}

  // The whole name, from its qualifiers to its parameters. A name without parameters or a special
  // name needs minQualifiers qualifiers at least.
  std::optional<std::string> Name(std::string_view in, size_t minQualifiers) {
    std::vector<std::string> qualifiers;
    std::string lastPlain;  // the last qualifier without its template arguments: a constructor's name
    std::string special;    // an operator, constructor, destructor or conversion
    bool isDestructor = false;
    bool isConstructor = false;
    while (true) {
      if (Eat(in, "$b")) {
        const std::string_view code = TakeLowerWord(in);
        if (code == "ctr") {
          isConstructor = true;
        } else if (code == "dtr") {
          isDestructor = true;
        } else {
          auto op = std::find_if(std::begin(kOperators), std::end(kOperators),
                                 [&](const TOperatorName& o) { return o.Code == code; });
          if (op == std::end(kOperators)) return std::nullopt;
          special = op->Name;
        }
        break;
      }
      if (Eat(in, "$o")) {
        std::optional<TType> type = Type(in, nullptr, 0);
        if (!type) return std::nullopt;
        special = "operator " + type->Text();
        break;
      }
      std::string plain;
      std::optional<std::string> component = Component(in, 0, &plain);
      if (!component) return std::nullopt;
      qualifiers.push_back(std::move(*component));
      lastPlain = std::move(plain);
      if (in.empty() || in[0] == '$') break;
      if (in[0] != '@' && in[0] != '.') return std::nullopt;
      in.remove_prefix(1);
    }

    std::string out;
    for (const std::string& q : qualifiers) {
      if (!out.empty()) out += "::";
      out += q;
    }
    if (isConstructor || isDestructor) {
      // A TD32 name loses its class with its first qualifier: "$bctr$qqr..." alone.
      const std::string name = qualifiers.empty() ? (isConstructor ? "{constructor}" : "{destructor}")
                                                  : (isDestructor ? "~" : "") + lastPlain;
      out += (out.empty() ? "" : "::") + name;
    } else if (!special.empty()) {
      out += (out.empty() ? "" : "::") + special;
    } else if (qualifiers.size() < minQualifiers && in.empty()) {
      return std::nullopt;
    }
    if (!in.empty()) {
      if (!Eat(in, "$")) return std::nullopt;
      std::optional<std::string> signature = Signature(in);
      if (!signature) return std::nullopt;
      out += *signature;
    }
    if (!Charge(out.size()) || out.size() > limit_) return std::nullopt;
    return out;
  }

 private:
  static std::string_view TakeLowerWord(std::string_view& in) {
    size_t n = 0;
    while (n < in.size() && IsLower(in[n])) ++n;
    std::string_view word = in.substr(0, n);
    in.remove_prefix(n);
    return word;
  }

  bool Charge(size_t size) {
    if (size > budget_) return false;
    budget_ -= size;
    return true;
  }

  // A member function's qualifiers, "q", the calling convention and the parameters, all of what is
  // left: "(System::TObject *)", "() const".
  std::optional<std::string> Signature(std::string_view& in) {
    const bool isConst = Eat(in, "x");
    const bool isVolatile = Eat(in, "w");
    const std::string qualifiers = std::string(isConst ? " const" : "") + (isVolatile ? " volatile" : "");
    if (!Eat(in, "q")) return std::nullopt;
    std::optional<std::string> parameters = Parameters(in, 0);
    if (!parameters) return std::nullopt;
    if (Eat(in, "$")) {
      // A template function's return type: read for the shape of the name, not shown.
      std::optional<TType> result = Type(in, nullptr, 0);
      if (!result) return std::nullopt;
    }
    if (!in.empty()) return std::nullopt;
    return "(" + *parameters + ")" + qualifiers;
  }

  // An optional calling convention and the parameters up to the end or a "$".
  std::optional<std::string> Parameters(std::string_view& in, int depth) {
    if (in.size() >= 2 && in[0] == 'q' && (in[1] == 'r' || in[1] == 's')) in.remove_prefix(2);
    if (in == "v" || in.substr(0, 2) == "v$") {
      in.remove_prefix(1);
      return std::string();
    }
    // No parameters is "v": an empty list is not a name the compiler writes.
    if (in.empty() || in[0] == '$') return std::nullopt;
    std::vector<TType> parameters;
    std::string out;
    while (!in.empty() && in[0] != '$') {
      std::optional<TType> t = Type(in, &parameters, depth + 1);
      if (!t) return std::nullopt;
      if (!out.empty()) out += ", ";
      out += t->Text();
      if (!Charge(t->Size()) || out.size() > limit_) return std::nullopt;
      parameters.push_back(std::move(*t));
    }
    return out;
  }

  // One qualifier: an identifier or a template "%name$args%"; plain receives the bare name.
  std::optional<std::string> Component(std::string_view& in, int depth, std::string* plain) {
    if (depth > kReadableNameMaxDepth) return std::nullopt;
    if (!Eat(in, "%")) {
      const std::string_view ident = TakeIdent(in);
      if (ident.empty()) return std::nullopt;
      if (plain) *plain = ident;
      return std::string(ident);
    }
    const std::string_view name = TakeIdent(in);
    if (name.empty() || !Eat(in, "$")) return std::nullopt;
    std::string out(name);
    if (plain) *plain = name;
    out += "<";
    bool first = true;
    while (!Eat(in, "%")) {
      if (in.empty()) return std::nullopt;
      std::optional<std::string> argument;
      if (in.size() >= 2 && in[0] == 't' && IsDigit(in[1])) {
        in.remove_prefix(1);
        argument = LengthPrefixedName(in, depth + 1);
      } else {
        std::optional<TType> t = Type(in, nullptr, depth + 1);
        if (t) argument = t->Text();
      }
      if (!argument) return std::nullopt;
      if (!first) out += ", ";
      first = false;
      out += *argument;
      if (!Charge(argument->size()) || out.size() > limit_) return std::nullopt;
    }
    if (first) return std::nullopt;
    out += ">";
    return out;
  }

  // "14System@TObject": a count and that many bytes holding qualifiers separated by "@" or ".".
  std::optional<std::string> LengthPrefixedName(std::string_view& in, int depth) {
    size_t length = 0;
    if (!TakeCount(in, in.size(), length) || length == 0 || length > in.size()) return std::nullopt;
    std::string_view name = in.substr(0, length);
    in.remove_prefix(length);
    std::string out;
    while (true) {
      std::optional<std::string> component = Component(name, depth + 1, nullptr);
      if (!component) return std::nullopt;
      out += *component;
      if (name.empty()) break;
      if (name[0] != '@' && name[0] != '.') return std::nullopt;
      name.remove_prefix(1);
      out += "::";
    }
    if (!Charge(out.size())) return std::nullopt;
    return out;
  }

  static void AddDeclarator(TType& t, std::string_view symbol) {
    if (!t.Declarator.empty() && t.Declarator.back() != '*' && t.Declarator.back() != '&') t.Declarator += ' ';
    t.Declarator += symbol;
  }

  // One type; parameters, when given, are the ones before it, for back references.
  std::optional<TType> Type(std::string_view& in, const std::vector<TType>* parameters, int depth) {
    if (depth > kReadableNameMaxDepth || in.empty()) return std::nullopt;
    std::optional<TType> t;
    if (IsDigit(in[0])) {
      std::optional<std::string> name = LengthPrefixedName(in, depth + 1);
      if (name) t = TType{std::move(*name), {}, {}};
      if (!t || !Charge(t->Size()) || t->Size() > limit_) return std::nullopt;
      return t;
    }
    const char c = in[0];
    in.remove_prefix(1);
    switch (c) {
      case 'x':
      case 'w': {
        t = Type(in, parameters, depth + 1);
        if (!t) break;
        const char* qualifier = c == 'x' ? "const" : "volatile";
        if (t->Declarator.empty()) {
          t->Base = std::string(qualifier) + " " + t->Base;
        } else {
          t->Declarator += std::string(" ") + qualifier;
        }
        break;
      }
      case 'p':
      case 'r':
        t = Type(in, parameters, depth + 1);
        if (t) AddDeclarator(*t, c == 'p' ? "*" : "&");
        break;
      case 'u': {
        if (in.empty()) break;
        const std::string_view base = BasicType(in[0]);
        if (in[0] != 'c' && in[0] != 's' && in[0] != 'i' && in[0] != 'l' && in[0] != 'j') break;
        in.remove_prefix(1);
        t = TType{"unsigned " + std::string(base), {}, {}};
        break;
      }
      case 'z':
        if (!Eat(in, "c")) break;
        t = TType{"signed char", {}, {}};
        break;
      case 't': {
        // The n-th parameter again, 1 for the first; letters continue the digits from 10.
        if (!parameters || in.empty()) break;
        const char n = in[0];
        const size_t index = IsDigit(n)   ? static_cast<size_t>(n - '0')
                             : IsLower(n) ? static_cast<size_t>(n - 'a') + 10
                                          : 0;
        if (index == 0 || index > parameters->size()) break;
        in.remove_prefix(1);
        t = (*parameters)[index - 1];
        break;
      }
      case 'a': {
        size_t count = 0;
        if (!TakeCount(in, 0xFFFFFFFFu, count) || !Eat(in, "$")) break;
        std::optional<TType> element = Type(in, parameters, depth + 1);
        if (!element) break;
        const std::string bounds = "[" + std::to_string(count) + "]";
        if (element->Declarator.empty()) {
          t = TType{element->Base, {}, bounds + element->Suffix};
        } else if (element->Suffix.empty()) {
          t = TType{element->Text(), {}, bounds};
        }
        break;
      }
      case 'q': {
        std::optional<std::string> params = Parameters(in, depth + 1);
        if (!params || !Eat(in, "$")) break;
        std::optional<TType> result = Type(in, nullptr, depth + 1);
        if (!result) break;
        t = TType{result->Text(), {}, "(" + *params + ")"};
        break;
      }
      default:
        if (!BasicType(c).empty()) t = TType{std::string(BasicType(c)), {}, {}};
        break;
    }
    if (!t || !Charge(t->Size()) || t->Size() > limit_) return std::nullopt;
    return t;
  }

  static std::string_view BasicType(char c) {
    switch (c) {
      case 'v':
        return "void";
      case 'c':
        return "char";
      case 's':
        return "short";
      case 'i':
        return "int";
      case 'l':
        return "long";
      case 'j':
        return "__int64";
      case 'f':
        return "float";
      case 'd':
        return "double";
      case 'g':
        return "long double";
      case 'o':
        return "bool";
      case 'b':
        return "wchar_t";
      case 'e':
        return "...";
      default:
        return {};
    }
  }

  static constexpr size_t kMaxSize = static_cast<size_t>(-1);
  size_t limit_;
  size_t budget_;  // of text to build, counting each piece as it is made: four times the limit
};

// Whether a name that does not begin with "@" looks like a C++Builder name as TD32 names are
// stored: a template, or a "$" followed by a lower-case letter ($q, $b, $o, $x). Delphi's own "$"
// names go on with a digit or a capital ($0$ActRec, $ClassInitFlag).
bool LooksMangled(std::string_view name) {
  if (name.find('%') != std::string_view::npos) return true;
  for (size_t i = name.find('$'); i != std::string_view::npos; i = name.find('$', i + 1))
    if (i + 1 < name.size() && IsLower(name[i + 1])) return true;
  return false;
}

// ---- Delphi ----

struct TDelphiOperator {
  std::string_view Internal;
  std::string_view Declared;
};

// The compiler's names of class operators and the names their declarations use; another "op_"
// name loses just the prefix.
constexpr TDelphiOperator kDelphiOperators[] = {
    {"Addition", "Add"},        {"Subtraction", "Subtract"},   {"Division", "Divide"},           {"Equality", "Equal"},
    {"Inequality", "NotEqual"}, {"UnaryNegation", "Negative"}, {"UnaryPlus", "Positive"},        {"Increment", "Inc"},
    {"Decrement", "Dec"},       {"ExclusiveOr", "LogicalXor"}, {"OnesComplement", "LogicalNot"},
};

// Reads the part of a Delphi name before its "$" or "@" tail: dotted identifiers with generic
// arguments, dropping "{Unit}" and the "&" that escapes reserved words. Empty parts (the type data
// of "Unit..TList", junk entries such as "..") are kept.
class TDelphiReader {
 public:
  explicit TDelphiReader(size_t limit) : limit_(limit) {}

  // The head of the name; lastOperator tells whether its last identifier was "&op_...".
  std::optional<std::string> Head(std::string_view& in, bool& lastOperator) {
    std::string out;
    lastOperator = false;
    while (!in.empty() && in[0] != '$' && in[0] != '@') {
      if (Eat(in, ".")) {
        out += '.';
        lastOperator = false;
        continue;
      }
      if (!out.empty() && out.back() != '.') return std::nullopt;
      std::optional<std::string> part = Part(in, 0, lastOperator);
      if (!part) return std::nullopt;
      out += *part;
      if (out.size() > limit_) return std::nullopt;
    }
    return out;
  }

 private:
  // One dotted part: "{Unit}" (dropped), an identifier with its "&" dropped, generic arguments.
  std::optional<std::string> Part(std::string_view& in, int depth, bool& isOperator) {
    if (depth > kReadableNameMaxDepth) return std::nullopt;
    if (Eat(in, "{")) {
      const size_t close = in.find('}');
      if (close == std::string_view::npos) return std::nullopt;
      for (char c : in.substr(0, close))
        if (!IsIdentChar(c) && c != '.') return std::nullopt;
      in.remove_prefix(close + 1);
    }
    const bool escaped = Eat(in, "&");
    std::string out(TakeIdent(in));
    if (out.empty()) return std::nullopt;
    isOperator = escaped && out.size() > 3 && out.compare(0, 3, "op_") == 0;
    if (isOperator) {
      out.erase(0, 3);
      for (const TDelphiOperator& op : kDelphiOperators)
        if (out == op.Internal) out = op.Declared;
    }
    if (Eat(in, "<")) {
      out += '<';
      for (bool first = true;; first = false) {
        std::optional<std::string> argument = Argument(in, depth + 1);
        if (!argument) return std::nullopt;
        if (!first) out += ", ";
        out += *argument;
        if (out.size() > limit_) return std::nullopt;
        if (Eat(in, ">")) break;
        if (!Eat(in, ",")) return std::nullopt;
      }
      out += '>';
    }
    return out;
  }

  // A type argument, from the first of its parts that has generic arguments on, or else its last
  // part: System.Integer gives Integer, Generics.Collections.TList<System.Integer> TList<Integer>.
  std::optional<std::string> Argument(std::string_view& in, int depth) {
    std::vector<std::string> parts;
    size_t firstGeneric = std::string::npos;
    while (true) {
      bool isOperator = false;
      std::optional<std::string> part = Part(in, depth + 1, isOperator);
      if (!part || isOperator) return std::nullopt;
      if (firstGeneric == std::string::npos && part->back() == '>') firstGeneric = parts.size();
      parts.push_back(std::move(*part));
      if (!Eat(in, ".")) break;
    }
    const size_t from = firstGeneric == std::string::npos ? parts.size() - 1 : firstGeneric;
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) {
      if (i > from) out += '.';
      out += parts[i];
      if (out.size() > limit_) return std::nullopt;
    }
    return out;
  }

  size_t limit_;
};

std::optional<std::string> ReadableDelphiName(std::string_view in, size_t limit) {
  TDelphiReader reader(limit);
  bool lastOperator = false;
  std::optional<std::string> head = reader.Head(in, lastOperator);
  if (!head || head->empty()) return std::nullopt;
  std::string out = std::move(*head);
  if (lastOperator) out += " (class operator)";
  if (in.empty()) return out;

  if (in == "@") {
    // The class constructor and destructor, "Create@" and "Destroy@".
    const size_t dot = out.rfind('.');
    const std::string_view name = std::string_view(out).substr(dot == std::string::npos ? 0 : dot + 1);
    if (name.empty() || lastOperator) return std::nullopt;
    const char* what = name.substr(0, 6) == "Create"    ? " (class constructor)"
                       : name.substr(0, 7) == "Destroy" ? " (class destructor)"
                                                        : " (class constructor or destructor)";
    return out + what;
  }
  if (in == "$ClassInitFlag") {
    if (out.size() < 2 || out.back() != '.') return std::nullopt;
    out.pop_back();
    return out + " (class initialization flag)";
  }

  // Anonymous methods: frames "$ActRec" or "$k$ActRec", each with a body ".$n$Body" but perhaps the
  // last, one inside the other.
  if (out.back() == '.') return std::nullopt;
  std::string path;
  bool frameOnly = false;
  while (!in.empty()) {
    size_t frame = 0;
    if (!Eat(in, "$")) return std::nullopt;
    if (!in.empty() && IsDigit(in[0]) && (!TakeCount(in, 1u << 20, frame) || !Eat(in, "$"))) return std::nullopt;
    if (!Eat(in, "ActRec")) return std::nullopt;
    if (in.empty()) {
      frameOnly = true;
      break;
    }
    size_t body = 0;
    if (!Eat(in, ".$") || !TakeCount(in, 1u << 20, body) || !Eat(in, "$Body")) return std::nullopt;
    if (!path.empty()) path += " > ";
    path += std::to_string(body + 1);
    if (frame > 0) path += " of frame " + std::to_string(frame + 1);
    if (path.size() > limit) return std::nullopt;
  }
  if (!path.empty()) out += " (anonymous " + path + ")";
  if (frameOnly) {
    // The frame's class is type data, "Unit..TForm1.Button1Click$ActRec": the ".." of type data
    // reads as the plain qualification (with the unit gone, as the leading ".").
    if (path.empty()) {
      const size_t typeData = out.find("..");
      if (out[0] == '.' && out.size() > 1 && out[1] != '.') {
        out.erase(0, 1);
      } else if (typeData != std::string::npos && typeData > 0) {
        out.erase(typeData, 1);
      }
    }
    out += " (frame of anonymous methods)";
  }
  return out;
}

// Whether a name holds anything either parser changes: most names hold none, and this test is all
// they cost beyond their copy.
bool MayChange(std::string_view name) {
  static constexpr auto kMarks = [] {
    std::array<bool, 256> marks{};
    for (unsigned char c : std::string_view("$@%&<{")) marks[c] = true;
    return marks;
  }();
  for (char c : name)
    if (kMarks[static_cast<unsigned char>(c)]) return true;
  return false;
}

}  // namespace

std::string ReadableProcedureName(std::string_view stored) {
  if (!MayChange(stored)) return std::string(stored);
  const size_t limit = ReadableNameLimit(stored.size());
  std::optional<std::string> readable;
  if (stored[0] == '@') {
    TBorlandDemangler demangler(limit);
    // Two qualifiers at least: "@LStrAsg" is one of System's helpers, not C++.
    readable = demangler.Name(stored.substr(1), 2);
  } else {
    if (LooksMangled(stored)) {
      TBorlandDemangler demangler(limit);
      readable = demangler.Name(stored, 1);
    }
    if (!readable) readable = ReadableDelphiName(stored, limit);
  }
  if (!readable || readable->size() > limit) return std::string(stored);
  return std::move(*readable);
}

}  // namespace quarvel
