// Judging the backbone's answer: the answer file is read back with Kolvit's
// own loader, its shape checked, and the outcome put into errorCode and
// errorText.
#include <cctype>
#include <string>

#include "kolvit_app.h"
#include "platform/files.h"
#include "toolkit/envelope.h"
#include "toolkit/text.h"
#include "toolkit/xml.h"

namespace {

// Kolvit's loader parses element names up to the first space only, strips all
// leading blanks of element content and drops every TAB, CR and LF of a text.
constexpr XmlParseRules kAnswerRules{.nameEndsAtSpaceOnly = true,
                                     .contentStripsAllBlanks = true,
                                     .textDropsAllLineChars = true};


// The file's lines joined without their line breaks (a text-mode read: CR LF
// and LF end a line alike).
std::string JoinedLines(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') continue;
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  return text;
}

bool DeclaresUtf8(const OwnCZuvaXml& tree) {
  std::string encoding;
  tree.root.GetAttribute("encoding", encoding);
  return AsciiUpper(encoding) == "UTF-8";
}

// Kolvit's answer loader: 1 when the file was read and has a declaration.
bool LoadAnswerFile(OwnCZuvaXml& tree, const std::string& path) {
  tree.root.children.clear();
  std::string bytes;
  if (!platform::ReadWholeFile(path, bytes)) return false;
  std::string text = JoinedLines(bytes);
  const std::string lower = AsciiLower(text);
  const std::size_t open = lower.find("<?xml");
  const std::size_t close = open == std::string::npos ? open : lower.find("?>", open + 5);
  if (close == std::string::npos) return false;
  tree.root.attributes = lower.substr(open + 5, close - open - 5);
  text.erase(0, close + 2);
  if (DeclaresUtf8(tree)) Utf8ToAnsi(text);
  ParseXmlElements(text, tree.root, "", kAnswerRules);
  return true;
}

// The answer lacks an element: the tree goes back to the file all the same.
bool Refuse(CKolvitApp& app, const OwnCZuvaXml& tree, const std::string& path, const std::string& missing) {
  app.SetError("ZUVA010E", "(" + missing + ")");
  tree.SaveFile(path);
  return false;
}

}  // namespace

bool EvaluateBackboneAnswer(CKolvitApp& app, const std::string& answer_file) {
  OwnCZuvaXml tree;
  if (!LoadAnswerFile(tree, answer_file)) return app.Fail("ZUVA005E", "");
  if (app.debugLevel != 0) {
    std::string shown;
    tree.GetText(shown);
    ShowDebugMessage(app, shown);
  }
  const ResultPath path = FindResultPath(tree.root);
  if (path.message == nullptr) return Refuse(app, tree, answer_file, "MESSAGE");
  if (path.result == nullptr) return Refuse(app, tree, answer_file, "RESULT");
  if (path.response == nullptr) return Refuse(app, tree, answer_file, "RESPONSE");
  CNode* result = path.result;

  CNode* exception = result->FindChild("EXCEPTION");
  if (exception == nullptr) {
    app.SetError("ZUVA000", "");
    tree.SaveFile(answer_file);
    return true;
  }
  CNode* error = exception->FindChild("ERROR");
  if (error == nullptr) return Refuse(app, tree, answer_file, "ERROR");
  std::string code, text;
  if (error->GetChild("CODE", code) != nullptr) app.errorCode = code.substr(0, kErrorCodeCapacity - 1);
  if (error->GetChild("TEXT", text) != nullptr) {
    tree.SaveFile(answer_file);
    app.errorText = text.substr(0, kErrorTextCapacity - 1);
  } else {
    app.errorText.clear();
  }
  return false;
}
