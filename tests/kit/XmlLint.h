// xmllint over a reply text: the real parser's verdict, or the value of an XPath expression.
#pragma once

#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TestKit.h"

namespace testkit {

// Runs xmllint with the arguments on the text (written to a file): its exit status and output.
inline ProgramResult XmlLint(const std::string& xml, const std::vector<std::string>& args) {
  TempDir dir;
  std::vector<std::string> argv = {"xmllint"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(WriteFile(dir / "reply.xml", xml));
  return RunProgram(argv);
}

// The value of an XPath expression over the text, without the final line break.
inline std::string XPath(const std::string& xml, const std::string& expr) {
  std::string out = XmlLint(xml, {"--xpath", expr}).output;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace testkit
