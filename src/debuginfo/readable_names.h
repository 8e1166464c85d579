// Readable names: the names compilers store for Delphi and C++Builder code, shown as their authors
// wrote them. Delphi anonymous methods appear as the method that contains them with "(anonymous n)",
// generic instantiations with their type arguments in Delphi syntax, class constructors and
// destructors and the compiler's "$" helpers by what they are; C++Builder's mangled names (MAP and
// TD32 forms) in C++ form. A name that does not parse is given back unchanged. Results files keep
// the stored names; the readable form is for reports, exports and views.
//
// Delphi names, with or without their unit in front (a kept unit stays):
//   TForm1.Button1Click$0$ActRec.$0$Body    TForm1.Button1Click (anonymous 1)
//   TList.Sort$ActRec.$1$Body               TList.Sort (anonymous 2)
//     Anonymous methods are numbered from 1: n is the compiler's body index ($n$Body) plus 1. One
//     inside another gives the path, outermost first: "(anonymous 1 > 2)". A body of a frame other
//     than the method's first ($1$ActRec is the second) names it: "(anonymous 1 of frame 2)".
//   .TList.Sort$ActRec                      TList.Sort (frame of anonymous methods)
//     the class the compiler makes for the variables its anonymous methods capture.
//   TThread.Create@                         TThread.Create (class constructor)
//   TThread.Destroy@                        TThread.Destroy (class destructor)
//     by the name: Create... is a constructor, Destroy... a destructor, any other name says
//     "(class constructor or destructor)".
//   TThread.$ClassInitFlag                  TThread (class initialization flag)
//   TTimeSpan.&op_Explicit                  TTimeSpan.Explicit (class operator)
//     the operator as a class operator declares it: op_Addition is Add, op_Equality Equal, ...
//   TParser.&Type                           TParser.Type (the "&" that escapes a reserved word goes)
//   {Generics.Collections}TList<System.Integer>.Add
//                                           TList<Integer>.Add
//     the declaring unit in braces goes; a type argument loses the units and enclosing types in
//     front of it, up to its first generic part: TDictionary<System.string,Classes.TList>
//     gives TDictionary<string, TList>.
// Other Delphi names (System's "@" helpers such as @LStrAsg, type data such as .TObject, the
// numbered ".1" entries) are already as readable as they get and stay as they are.
//
// C++Builder names, in the Borland mangling. MAP files hold them whole; TD32 names are stored with
// their first qualifier dropped and "@" turned into "." (see ConvertProcName), and both forms read:
//   @TForm1@Button1Click$qqrp14System@TObject
//       TForm1::Button1Click(System::TObject *)
//   %basic_iostream$c20_STL.%char_traits$c%%.$bdtr$qv
//       basic_iostream<char, _STL::char_traits<char>>::~basic_iostream()
//   Exception.$bctr$qrx18Sysutils.Exception
//       Exception::Exception(const Sysutils::Exception &)
//   $bctr$qqrp18Classes.TComponent
//       {constructor}(Classes::TComponent *)
//     (a constructor or destructor whose class went with the dropped qualifier)
//   @TForm1@Timer1Timer
//       TForm1::Timer1Timer (a name without a type)
// The parts read: qualifiers separated by "@" (or "."), templates "%name$args%", length-prefixed
// type names ("14System@TObject"), the special names $bctr, $bdtr, the operators $b... (add, sub,
// mul, div, mod, and, or, xor, not, cmp, asg, lss, gtr, leq, geq, eql, neq, lsh, rsh, inc, dec,
// subs, call, arow, arwm, new, dele, nwa, dla, rplu, rmin, rmul, rdiv, rmod, rand, ror, rxor, rlsh,
// rrsh, land, lor, coma, ind, adr) and conversions $o<type>; after "$": x (const) and w (volatile)
// member functions, "q" with the calling conventions qr (__fastcall) and qs (__stdcall), which are
// not shown, and the parameters. Types: v void, c char, zc signed char, uc/us/ui/ul/uj unsigned
// ones, s short, i int, l long, j __int64, f float, d double, g long double, o bool, b wchar_t, e
// "...", p pointer, r reference, x const, w volatile, a<n>$<type> array, q<params>$<result>
// function, t<n> the n-th parameter again (from 1), and in template arguments t<length><name>.
// Return types of template functions are read and not shown. Anything else, such as Borland's
// type-information names (@$xt$...), leaves the name as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarvel {

// A readable form is at most this long for a stored name of size bytes; a name whose readable
// form would be longer, or whose reading would take more work than a few times that, stays as it
// is. Nesting deeper than kReadableNameMaxDepth (templates, types) also leaves the name unchanged.
constexpr size_t ReadableNameLimit(size_t size) {
  return size > (static_cast<size_t>(-1) - 256) / 16 ? static_cast<size_t>(-1) : 16 * size + 256;
}
inline constexpr int kReadableNameMaxDepth = 48;

// The readable form of a procedure name as the results hold it (the unit's name is not part of it).
// Never raises; bounded in time and memory by the length of the name.
std::string ReadableProcedureName(std::string_view stored);

}  // namespace quarvel
