/*
 * Tests ReadableProcedureName, which turns names stored in Delphi MAP files and in TD32 or
 * C++Builder mangled form into readable text. Table tests give stored and expected forms for
 * anonymous methods, class constructors and operators, generics and the C++ type codes. Other
 * tables list names that must come back unchanged and hostile names that must stay bounded by
 * kReadableNameMaxDepth and ReadableNameLimit. A last test reads every procedure name from real
 * MAP and executable files found through RealDataDir, and it is skipped when no such folder is
 * set.
 */
#include "debuginfo/readable_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "debuginfo/map_scanner.h"
#include "debuginfo/pe_image.h"
#include "debuginfo/td32_info.h"
#include "test_support.h"

namespace quarvel {
namespace {

struct TNameCase {
  const char* Stored;
  const char* Readable;
};

// Streams the stored name with each failure so the failing row can be found in the long tables.
void ExpectReadable(const std::vector<TNameCase>& cases) {
  for (const TNameCase& c : cases) EXPECT_EQ(ReadableProcedureName(c.Stored), c.Readable) << c.Stored;
}

// Names as the results hold them for the files of ../shared/testdata: MAP names without their unit
// (d2010_main.map, d7_circuit.map, dclfds70.map, nolines.map), TD32 names as ConvertProcName stores
// them (cb_stopwatch, cb_papka) and, for C++Builder MAP files, the same names whole.
TEST(ReadableNames, NamesOfTheRealFiles) {
  ExpectReadable({
      // d2010_main.map
      {"TList.Sort$ActRec.$0$Body", "TList.Sort (anonymous 1)"},
      {"TComponent.FindComponent$ActRec.$0$Body", "TComponent.FindComponent (anonymous 1)"},
      {".TList.Sort$ActRec", "TList.Sort (frame of anonymous methods)"},
      {".TComponent.FindComponent$ActRec", "TComponent.FindComponent (frame of anonymous methods)"},
      {"TThread.$ClassInitFlag", "TThread (class initialization flag)"},
      {"TEncoding.$ClassInitFlag", "TEncoding (class initialization flag)"},
      {"TThread.Create@", "TThread.Create (class constructor)"},
      {"TThread.Destroy@", "TThread.Destroy (class destructor)"},
      {"TTimeSpan.Create@", "TTimeSpan.Create (class constructor)"},
      {"TPath.Destroy@", "TPath.Destroy (class destructor)"},
      {"TTimeSpan.&op_Explicit", "TTimeSpan.Explicit (class operator)"},
      // ... with the unit kept, as a map whose unit rows do not match gives them.
      {"Classes.TList.Sort$ActRec.$0$Body", "Classes.TList.Sort (anonymous 1)"},
      {"Classes..TList.Sort$ActRec", "Classes.TList.Sort (frame of anonymous methods)"},
      {"IOUtils.TPath.$ClassInitFlag", "IOUtils.TPath (class initialization flag)"},
      {"TimeSpan.TTimeSpan.&op_Explicit", "TimeSpan.TTimeSpan.Explicit (class operator)"},
      // cb_stopwatch.tds, cb_papka.tds
      {"Exception.$bctr$qrx18Sysutils.Exception", "Exception::Exception(const Sysutils::Exception &)"},
      {"TObject.$bctr$qrx14System.TObject", "TObject::TObject(const System::TObject &)"},
      {"Exception.$bdtr$qqrv", "Exception::~Exception()"},
      {"$bctr$qqrp18Classes.TComponent", "{constructor}(Classes::TComponent *)"},
      {"$bdtr$qqrv", "{destructor}()"},
      {"TForm.$bctr$qqrp18Classes.TComponent", "TForm::TForm(Classes::TComponent *)"},
      {"TForm.$bctr$qqrp18Classes.TComponenti", "TForm::TForm(Classes::TComponent *, int)"},
      {"TForm.$bdtr$qqrv", "TForm::~TForm()"},
      {"AnsiString.$bctr$qqrv", "AnsiString::AnsiString()"},
      {"%DelphiInterface$t14Forms.IOleForm%.$bdtr$qqrv", "DelphiInterface<Forms::IOleForm>::~DelphiInterface()"},
      {"%DelphiInterface$t19Forms.IDesignerHook%.$bdtr$qqrv",
       "DelphiInterface<Forms::IDesignerHook>::~DelphiInterface()"},
      {"%DelphiInterface$t21Controls.IDockManager%.$bdtr$qqrv",
       "DelphiInterface<Controls::IDockManager>::~DelphiInterface()"},
      // ... whole, as their TD32 entries hold them and a C++Builder MAP file lists them.
      {"@Sysutils@Exception@$bctr$qrx18Sysutils@Exception",
       "Sysutils::Exception::Exception(const Sysutils::Exception &)"},
      {"@TForm1@$bctr$qqrp18Classes@TComponent", "TForm1::TForm1(Classes::TComponent *)"},
      {"@TForm1@$bdtr$qqrv", "TForm1::~TForm1()"},
      {"@TForm1@Timer1Timer", "TForm1::Timer1Timer"},
      {"@System@%DelphiInterface$t14Forms@IOleForm%@$bdtr$qqrv",
       "System::DelphiInterface<Forms::IOleForm>::~DelphiInterface()"},
      {"@Forms@TForm@$bctr$qqrp18Classes@TComponenti", "Forms::TForm::TForm(Classes::TComponent *, int)"},
  });
}

// The forms the compilers use beyond those in the real files.
TEST(ReadableNames, OtherCompilerForms) {
  ExpectReadable({
      // Anonymous methods of later Delphi versions: numbered frames, several bodies, nesting.
      {"TForm1.Button1Click$0$ActRec.$0$Body", "TForm1.Button1Click (anonymous 1)"},
      {"TForm1.Button1Click$0$ActRec.$2$Body", "TForm1.Button1Click (anonymous 3)"},
      {"TForm1.Button1Click$1$ActRec.$0$Body", "TForm1.Button1Click (anonymous 1 of frame 2)"},
      {"TForm1.FormCreate$0$ActRec.$0$Body$0$ActRec.$1$Body", "TForm1.FormCreate (anonymous 1 > 2)"},
      {"TForm1.Button1Click$0$ActRec", "TForm1.Button1Click (frame of anonymous methods)"},
      {"Unit1.Run$ActRec.$0$Body", "Unit1.Run (anonymous 1)"},
      // Generic instantiations.
      {"{Generics.Collections}TList<System.Integer>.Add", "TList<Integer>.Add"},
      {"Generics.Collections.{Generics.Collections}TList<System.Integer>.Add",
       "Generics.Collections.TList<Integer>.Add"},
      {"TDictionary<System.string,Classes.TComponent>.TryGetValue", "TDictionary<string, TComponent>.TryGetValue"},
      {"TObjectList<Generics.Collections.TList<System.Integer>>.Create", "TObjectList<TList<Integer>>.Create"},
      {"TEnumerable<Generics.Collections.TDictionary<System.string,System.Integer>.TPairEnumerator>.GetEnumerator",
       "TEnumerable<TDictionary<string, Integer>.TPairEnumerator>.GetEnumerator"},
      {"TArray.Sort<System.Integer>", "TArray.Sort<Integer>"},
      {"TTask<System.Integer>.Run$0$ActRec.$0$Body", "TTask<Integer>.Run (anonymous 1)"},
      {"TList<System.Integer>.$ClassInitFlag", "TList<Integer> (class initialization flag)"},
      // Class operators, escaped identifiers, class constructors by other names.
      {"TPoint.&op_Equality", "TPoint.Equal (class operator)"},
      {"TPoint.&op_Addition", "TPoint.Add (class operator)"},
      {"TMoney.&op_Implicit", "TMoney.Implicit (class operator)"},
      {"TParser.&Type", "TParser.Type"},
      {"TRegistryCache.Init@", "TRegistryCache.Init (class constructor or destructor)"},
      // C++: const members, operators, conversions, free functions and the type codes.
      {"@System@AnsiString@Length$xqqrv", "System::AnsiString::Length() const"},
      {"@System@AnsiString@$basg$qqrrx17System@AnsiString",
       "System::AnsiString::operator =(const System::AnsiString &)"},
      {"@System@AnsiString@$bsubs$xqqri", "System::AnsiString::operator [](int) const"},
      {"@System@Variant@$oi$xqqrv", "System::Variant::operator int() const"},
      {"@$bnew$qui", "operator new(unsigned int)"},
      {"@$bdla$qpv", "operator delete[](void *)"},
      {"@Vcl@Forms@TForm@$bctr$qqrp25System@Classes@TComponent",
       "Vcl::Forms::TForm::TForm(System::Classes::TComponent *)"},
      {"@SetHandler$qpqi$v", "SetHandler(void (*)(int))"},
      {"@Max$qrxit1", "Max(const int &, const int &)"},
      {"@Fill$qra4$c", "Fill(char (&)[4])"},
      {"@Puts$qpxc", "Puts(const char *)"},
      {"@Put$qpxpc", "Put(char * const *)"},
      {"@Pp$qppv", "Pp(void **)"},
      {"@Mix$qucusuiuluj", "Mix(unsigned char, unsigned short, unsigned int, unsigned long, unsigned __int64)"},
      {"@Misc$qzcsljfdgobe", "Misc(signed char, short, long, __int64, float, double, long double, bool, wchar_t, ...)"},
      {"@Hook$qqsuiuil", "Hook(unsigned int, unsigned int, long)"},
      {"@Run$qv", "Run()"},
      {"@%Max$i%$qii$i", "Max<int>(int, int)"},
      {"%basic_iostream$c20_STL.%char_traits$c%%.$bdtr$qv",
       "basic_iostream<char, _STL::char_traits<char>>::~basic_iostream()"},
      {"@TForm1@Button1Click$qqrp14System@TObject", "TForm1::Button1Click(System::TObject *)"},
  });
}

// Names that are already readable, damaged or not a form either parser knows stay as they are.
TEST(ReadableNames, OtherNamesStayAsTheyAre) {
  // Each name here must come back byte for byte, whether it is already readable, cut short or
  // built from forms the parsers reject.
  const char* const names[] = {
      // Already readable: the real files and the test targets.
      "TForm1.FormCreate",
      "Finalization",
      "Timer1Timer",
      "WinMain",
      "main",
      "HotA",
      "HotB",
      "@LStrAsg",
      "@_tr_align",
      "System.@LStrAsg",
      "..",
      ".1",
      ".TList",
      "Classes..TList",
      "@GetPackageInfoTable",
      // Damaged or unknown.
      "",
      "@",
      "@@",
      "@@Forms@Initialize",
      "$",
      "$$",
      "%",
      "%%",
      "@A@",
      "@A@$",
      "@A$",
      "@A$q",
      "@A$qz",
      "@A$qt1",
      "@A$qit2",
      "@A$q99A",
      "@A$q0",
      "@A$q4294967296A",
      "@A$q18446744073709551617A",
      "@A$qa99999999999999999999$i",
      "@A$qa4i",
      "@A$qpqi",
      "@A$qk",
      "@A$qv$",
      "%A$%",
      "%A$i",
      "%A$t1%",
      "@%A$i%",
      "$bzzz$qv",
      "$bctr$q",
      "$bctr$",
      "@$xt$p14System@TObject",
      "A$ActRec.$x$Body",
      "A$0$ActRec.$0$Bod",
      "A$ActRec.$0$Body$",
      "A$ActRec.$0$Body.",
      "A$0ActRec",
      "A.$ClassInitFlag.B",
      "$ClassInitFlag",
      ".$ClassInitFlag",
      "TList<",
      "TList<>",
      "TList<System.Integer",
      "TList<System.Integer>>",
      "TList<A,>",
      "TList<&op_Add>",
      "{Unit",
      "{Un it}TList",
      "A@B",
      "A@@",
      "@",
      "A.&",
      "&op_Add@",
      "A B$0$ActRec.$0$Body",
      "TForm1.Button1Click$0$ActRec.$0$Body ",
      "\xff$q",
      "A$ActRec\x01",
  };
  for (const char* name : names) EXPECT_EQ(ReadableProcedureName(name), name) << name;
  // The explicit length keeps the bytes after the embedded NUL. A C string would end at
  // "A$ActRec".
  const std::string withZero("A$ActRec\0.$0$Body", 17);
  EXPECT_EQ(ReadableProcedureName(withZero), withZero);
}

// Hostile names: deep nesting, long chains and back references that would multiply the text stay
// as they are; whatever comes back keeps within the documented limit.
TEST(ReadableNames, HostileNamesAreBounded) {
  // Templates nested deeper than the limit, through length-prefixed arguments.
  std::string nested = "1A";
  // Each round wraps the last argument in "%A$...%" and prefixes its length. For example, "1A"
  // becomes "6%A$1A%". Two rounds past the depth limit make the name too deep to read.
  for (int i = 0; i < kReadableNameMaxDepth + 2; ++i) {
    const std::string inner = "%A$" + nested + "%";
    nested = std::to_string(inner.size()) + inner;
  }
  const std::string deepTemplate = "@f$q" + nested;
  const std::string pointerChain = "@f$q" + std::string(100000, 'p') + "i";
  const std::string constChain = "@f$q" + std::string(100000, 'x') + "i";
  const std::string genericChain = std::string(10000, '<') + "A" + std::string(10000, '>');
  std::string deepGeneric = "T";
  for (int i = 0; i < 200; ++i) deepGeneric = "T<" + deepGeneric + ">";
  // A 60-character class name repeated 5000 times by "t1" would make the text thousands of times
  // longer, so the name must stay as it is.
  std::string repeats = "@f$q60" + std::string(60, 'A');
  for (int i = 0; i < 5000; ++i) repeats += "t1";
  std::string anonymous = "TForm1.Click";
  for (int i = 0; i < 5000; ++i) anonymous += "$0$ActRec.$0$Body";

  // Every chain here goes past a limit and must be returned unchanged. Only the first 40
  // characters are streamed, to keep failure output short.
  for (const std::string& name : {deepTemplate, pointerChain, constChain, genericChain, deepGeneric, repeats}) {
    EXPECT_EQ(ReadableProcedureName(name), name) << name.substr(0, 40);
  }
  const std::string readable = ReadableProcedureName(anonymous);
  // The anonymous chain is still read, but the result is capped by ReadableNameLimit. Only its
  // leading text is checked, since rfind at position 0 tests for a prefix.
  EXPECT_LE(readable.size(), ReadableNameLimit(anonymous.size()));
  EXPECT_EQ(readable.rfind("TForm1.Click (anonymous 1 > 1 > ", 0), 0u);

  // Just inside the limits, the same forms still read.
  std::string shallow = "1A";
  for (int i = 0; i < 8; ++i) {
    const std::string inner = "%A$" + shallow + "%";
    shallow = std::to_string(inner.size()) + inner;
  }
  // Eight wrappings around the innermost "A" give nine nested A's.
  EXPECT_EQ(ReadableProcedureName("@f$q" + shallow), "f(A<A<A<A<A<A<A<A<A>>>>>>>>)");
  EXPECT_EQ(ReadableProcedureName("@f$q" + std::string(8, 'p') + "i"), "f(int ********)");
  std::string fewRepeats = "@f$q3Abc";
  for (int i = 0; i < 4; ++i) fewRepeats += "t1";
  // Four "t1" repeats plus the original parameter give five "Abc" parameters.
  EXPECT_EQ(ReadableProcedureName(fewRepeats), "f(Abc, Abc, Abc, Abc, Abc)");
}

std::string RealFile(const std::string& name) {
  const std::string dir = RealDataDir();
  // The path is empty when no data folder is set, and the FileExists checks below then skip the
  // file.
  return dir.empty() ? std::string() : dir + "/" + name;
}

// Whether any of the "$" forms the parsers know is left in a readable name.
bool HoldsCompilerForms(const std::string& readable) {
  // Any of these left in a readable name means a compiler form went unread.
  for (const char* form : {"$q", "$b", "$ActRec", "$Body", "$ClassInitFlag", "&op_", "%"})
    if (readable.find(form) != std::string::npos) return true;
  return false;
}

// Every name of the real files: the mangled ones read, nothing of the compiler's forms is left,
// and names without them come back as they are.
TEST(ReadableNames, EveryNameOfTheRealFilesReads) {
  const std::string dir = RealDataDir();
  if (dir.empty()) GTEST_SKIP() << "QUARVEL_REALDATA_DIR is not set";
  size_t changed = 0;
  auto check = [&](const std::string& stored) {
    const std::string readable = ReadableProcedureName(stored);
    EXPECT_LE(readable.size(), ReadableNameLimit(stored.size()));
    // A name with none of "$%&<{", no trailing '@' and no second '@' after a leading one is
    // treated as plain and must come back unchanged.
    if (stored.find_first_of("$%&<{") == std::string::npos && (stored.empty() || stored.back() != '@') &&
        (stored.empty() || stored[0] != '@' || stored.find('@', 1) == std::string::npos)) {
      EXPECT_EQ(readable, stored);
      return;
    }
    // Names with "@$xt$" are left out, and the identity table expects them unchanged.
    if (stored.find("@$xt$") != std::string::npos) return;
    EXPECT_NE(readable, stored);
    EXPECT_FALSE(HoldsCompilerForms(readable)) << stored << " -> " << readable;
    // The counter lets the test fail when the real files hold no name that changes, which would
    // make the run prove nothing.
    changed += readable != stored;
  };

  for (const char* file : {"d2010_main.map", "d7_circuit.map", "dclfds70.map", "nolines.map"}) {
    const std::string path = RealFile(file);
    if (!FileExists(path)) continue;
    TMapScanner map(path);
    for (const TMapProcedure& p : map.Procedures()) {
      // As the results hold them: without the unit that holds the procedure.
      std::string proc = map.ProcNameAt(p.Offset);
      const std::string unit = map.UnitNameAt(p.Offset);
      // The unit prefix is stripped only when followed by '.'. For example, unit "Classes" and
      // "Classes.TList.Sort" give "TList.Sort", while a unit name that is merely a prefix of a
      // longer word is kept.
      if (!unit.empty() && proc.size() > unit.size() && proc.compare(0, unit.size(), unit) == 0 &&
          proc[unit.size()] == '.')
        proc.erase(0, unit.size() + 1);
      check(proc);
      check(map.LineAt(p.Name));
    }
  }
  for (const char* file : {"cb_stopwatch.exe", "cb_papka.exe"}) {
    const std::string path = RealFile(file);
    if (!FileExists(path)) continue;
    TPeBorTD32Image image;
    image.OpenImage(path);
    // Images without TD32 data are skipped rather than failed.
    if (!image.TD32Scanner()) continue;
    const TTD32InfoScanner& s = *image.TD32Scanner();
    for (const TProcSymbolInfo* p : s.ProcSymbols()) {
      check(s.Names(p->NameIndex));
      // Each TD32 name is checked both raw and as ConvertProcName stores it, since the results can
      // hold either form.
      check(ConvertProcName(s.Names(p->NameIndex)));
    }
  }
  EXPECT_GT(changed, 0u);
}

}  // namespace
}  // namespace quarvel
