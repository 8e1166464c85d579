/*
 * Checks TokenizePascalLine, which splits one line into kinded tokens and returns the state to
 * carry into the next line, so that block comments can span lines. Describe is the shared harness:
 * it checks that the tokens follow each other without gaps and cover the line, then renders each
 * non-space token as kind:text.
 */
#include "ui/model/pascal_tokenizer.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

using K = TPascalTokenKind;

// "kind:text" of every non-blank token of a line.
std::string Describe(std::string_view line, TPascalLineState& state) {
  std::vector<TPascalToken> tokens;
  state = TokenizePascalLine(line, state, tokens);
  std::string out;
  // Short names indexed by the numeric value of the token kind, so their order must match the
  // enumerators of TPascalTokenKind.
  const char* names[] = {"sp", "id", "kw", "cm", "st", "nu", "sy"};
  size_t end = 0;
  for (const TPascalToken& t : tokens) {
    EXPECT_EQ(t.Start, end) << "tokens must cover the line";
    end = t.Start + t.Length;
    if (t.Kind == K::Space) continue;
    out += std::string(names[static_cast<int>(t.Kind)]) + ":" + std::string(line.substr(t.Start, t.Length)) + " ";
  }
  EXPECT_EQ(end, line.size());
  return out;
}

TEST(PascalTokenizer, TokensOfOneLine) {
  struct Case {
    const char* line;
    const char* tokens;
  } cases[] = {
      {"Result := Sqrt(X) + $FF;", "id:Result sy:: sy:= id:Sqrt sy:( id:X sy:) sy:+ nu:$FF sy:; "},
      {"if D < 1.0E-9 then", "kw:if id:D sy:< nu:1.0E-9 kw:then "},
      {"S := 'It''s' + #13#10;", "id:S sy:: sy:= st:'It''s' sy:+ st:#13#10 sy:; "},
      {"BEGIN end; // done", "kw:BEGIN kw:end sy:; cm:// done "},
      {"x { note } y (* old *) z", "id:x cm:{ note } id:y cm:(* old *) id:z "},
      {"'unterminated", "st:'unterminated "},
  };
  for (const Case& c : cases) {
    TPascalLineState state = TPascalLineState::Normal;
    EXPECT_EQ(Describe(c.line, state), c.tokens) << c.line;
    EXPECT_EQ(state, TPascalLineState::Normal) << c.line;
  }
}

TEST(PascalTokenizer, CommentsSpanLinesInBothBlockForms) {
  TPascalLineState state = TPascalLineState::Normal;
  EXPECT_EQ(Describe("a { open", state), "id:a cm:{ open ");
  EXPECT_EQ(state, TPascalLineState::BraceComment);
  // Inside a brace comment only '}' ends it; the '*)' on this line stays comment text.
  EXPECT_EQ(Describe("begin *) still", state), "cm:begin *) still ");
  EXPECT_EQ(Describe("} b", state), "cm:} id:b ");
  EXPECT_EQ(state, TPascalLineState::Normal);
  EXPECT_EQ(Describe("(* open {", state), "cm:(* open { ");
  EXPECT_EQ(state, TPascalLineState::StarComment);
  // The reverse holds for the star form: '}' is comment text and only '*)' closes it, after which
  // "end" is a keyword again.
  EXPECT_EQ(Describe("} *) end", state), "cm:} *) kw:end ");
  EXPECT_EQ(state, TPascalLineState::Normal);
}

}  // namespace
}  // namespace quarvel
