// Scripts that make, free and use objects again, built from fuzz input: each
// byte pair is one statement over a few object variables (make one, free
// one, use one, hand one to another, hang one on a list, raise one), each in
// its own try-except so that one error does not end the rest. The statements
// fall into two procedures, P1 and P2, and the main block runs P1: a harness
// runs the main block, then P2 and P1 again, so that objects freed in one run
// are met again in the next. With host classes the string lists and
// components of the standard classes take part, else only exceptions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace qv::fuzz {

inline std::string FreeAndReuseScript(std::string_view ops, bool hostClasses) {
  static const char* const kHostOps[] = {
      "l# := TStringList.Create;",
      "l#.Free;",
      "l#.Add('x');",
      "l#.AddObject('y', l$);",
      "i := l#.Count;",
      "if l#.Count > 0 then l$ := TStringList(l#.Objects[0]);",
      "l#.Objects[0] := l$;",
      "o# := TComponent.Create(o$);",
      "o#.Free;",
      "o#.Tag := i;",
      "l#.Clear;",
      "l# := nil;",
      "if l#.Count > 1 then l#.Delete(0);",
      "if o#.ComponentCount > 0 then o$ := o#.Components[0];",
      "s := l#.ClassName + o#.Name;",
      "l#.Move(0, 1);",
  };
  static const char* const kOwnOps[] = {
      "e# := Exception.Create('m');",
      "e#.Free;",
      "s := e#.Message;",
      "raise e#;",
      "e# := e$;",
      "e# := nil;",
      "e#.Message := s;",
      "try raise e#; except end;",
  };
  const char* const* table = hostClasses ? kHostOps : kOwnOps;
  const size_t count = hostClasses ? std::size(kHostOps) : std::size(kOwnOps);
  std::string body[2];
  const size_t pairs = std::min<size_t>(ops.size() / 2, 96);
  for (size_t k = 0; k < pairs; ++k) {
    const auto op = static_cast<uint8_t>(ops[2 * k]), vars = static_cast<uint8_t>(ops[2 * k + 1]);
    std::string statement = table[op % count];
    for (size_t at; (at = statement.find('#')) != std::string::npos;) statement.replace(at, 1, 1, char('0' + vars % 3));
    for (size_t at; (at = statement.find('$')) != std::string::npos;)
      statement.replace(at, 1, 1, char('0' + (vars / 3) % 3));
    body[(op >> 7) & 1] += "  try " + statement + " except end;\r\n";
  }
  std::string vars = hostClasses ? "var l0, l1, l2: TStringList; o0, o1, o2: TComponent; i: integer; s: string;\r\n"
                                 : "var e0, e1, e2: Exception; s: string;\r\n";
  return vars + "procedure P1;\r\nbegin\r\n" + body[0] + "end;\r\nprocedure P2;\r\nbegin\r\n" + body[1] +
         "end;\r\nbegin\r\n  P1;\r\nend.\r\n";
}

}  // namespace qv::fuzz
