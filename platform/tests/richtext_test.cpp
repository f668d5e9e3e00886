/*
 * Tests plat::RichText: its plain text is the bytes as given, and its RTF is checked both as exact
 * text and by running the unrtf tool and reading back unrtf's plain text and its HTML. The helpers
 * save the RTF to a scratch file, capture unrtf's output through popen, and in the HTML count open
 * tags or find the last attribute before a given point. Other tests check that formats stay with
 * their characters through inserts and erases, and saving in both forms. If unrtf cannot be run,
 * its output is empty and these checks fail.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "richtext.h"
#include "testsupport.h"

namespace {

// Runs unrtf on an RTF document; its output.
std::string Unrtf(const std::string& mode, const std::string& rtf) {
  // Each call gets its own scratch folder, which is removed when the call returns.
  ts::ScratchDir dir("unrtf");
  std::string path = dir / "doc.rtf";
  ts::WriteFile(path, rtf);
  // The path is put in single quotes for the shell; pictures are skipped and unrtf's messages on
  // stderr are dropped.
  std::string cmd = "unrtf --nopict " + mode + " '" + path + "' 2>/dev/null";
  std::string out;
  // If popen fails, the output stays empty.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The text of unrtf's plain output (after its banner line).
std::string UnrtfText(const std::string& rtf) {
  std::string out = Unrtf("--text", rtf);
  size_t bar = out.find("-----------------\n");
  // Without the bar the whole output is returned, so a missing banner shows up in the comparison
  // rather than being hidden.
  return bar == std::string::npos ? out : out.substr(bar + 18);
}

// Number of `open` minus number of `close` tags before `pos`.
int Depth(const std::string& html, size_t pos, const std::string& open, const std::string& close) {
  int d = 0;
  // The scan stops at the first match at or past pos; npos also ends it, since it is larger than
  // any pos.
  for (size_t p = html.find(open); p < pos; p = html.find(open, p + 1)) ++d;
  for (size_t p = html.find(close); p < pos; p = html.find(close, p + 1)) --d;
  return d;
}

// The value of the last `attr="..."` before `pos`.
std::string LastAttr(const std::string& html, size_t pos, const std::string& attr) {
  // The search from pos finds the last attribute that starts at or before it; if the closing quote
  // is missing, the rest of the text is returned.
  size_t p = html.rfind(attr + "=\"", pos);
  if (p == std::string::npos) return "";
  p += attr.size() + 2;
  return html.substr(p, html.find('"', p) - p);
}

TEST(RichText, PlainTextIsTheBytes) {
  // Backslash, braces and high bytes are not escaped in plain text, and CR LF is kept as it is.
  plat::RichText t("a\\b{c}\r\n\xE9t\xE9\r\n");
  EXPECT_EQ(t.ToPlainText(), "a\\b{c}\r\n\xE9t\xE9\r\n");
}

struct TextCase {
  std::string text;
  std::string shown;  // what an RTF reader gives back
};

TEST(RichText, ReaderGetsTheTextBack) {
  // CR LF and a lone CR each become a paragraph end; text that looks like a control word is
  // escaped and shown literally; empty text still gives one line end.
  const TextCase cases[] = {
      {"Hello", "Hello\n"},
      {"one\r\ntwo", "one\ntwo\n"},
      {"one\r\n\r\nthree", "one\n\nthree\n"},
      {"back\\slash {braces}", "back\\slash {braces}\n"},
      {"caf\xE9 \xC9T\xC9 \xFC", "caf\xE9 \xC9T\xC9 \xFC\n"},
      {"\\par not a word", "\\par not a word\n"},
      {"lone\rcr", "lone\ncr\n"},
      {"", "\n"},
  };
  for (const auto& c : cases) {
    plat::RichText t(c.text);
    EXPECT_EQ(UnrtfText(t.ToRtf()), c.shown) << t.ToRtf();
  }
}

TEST(RichText, DocumentFrame) {
  plat::RichText t("Hi {x}\r\nthere \xE9");
  // Braces are escaped with a backslash and the high byte as \' with its hex value; each line ends
  // in \par and CR LF, and the body uses font 0 at 17 half points.
  EXPECT_EQ(t.ToRtf(),
            "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 MS Sans Serif;}}\r\n"
            "\\viewkind4\\uc1\\pard\\f0\\fs17 Hi \\{x\\}\\par\r\n"
            "there \\'e9\\par\r\n}\r\n");
}

TEST(RichText, HighlightedRunCarriesEveryProperty) {
  plat::RichText t("Smoke and fire in the valley\r\nno fire here");
  const size_t at = 10, len = 4;  // "fire"
  t.SetBold(at, len, true);
  t.SetColour(at, len, 0x00FF8000);  // &H00BBGGRR: blue FF, green 80, red 00
  t.SetFontName(at, len, "Arial");
  t.SetStrikeThru(at, len, true);
  t.SetItalic(at, len, true);
  t.SetUnderline(at, len, true);
  t.SetFontSize(at, len, 12);
  std::string rtf = t.ToRtf();
  // The colour table starts with an empty entry, so the first colour set is index 1, hence \cf1.
  EXPECT_NE(rtf.find("{\\colortbl ;\\red0\\green128\\blue255;}"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("{\\f1\\fnil\\fcharset0 Arial;}"), std::string::npos) << rtf;
  // Every property is turned on before the run and off right after it, so the text that follows
  // returns to \cf0, \f0 and \fs17.
  EXPECT_NE(rtf.find("\\cf1\\b\\i\\ul\\strike\\f1\\fs24 fire\\cf0\\b0\\i0\\ulnone\\strike0\\f0\\fs17  in"),
            std::string::npos)
      << rtf;

  EXPECT_EQ(UnrtfText(rtf), "Smoke and fire in the valley\nno fire here\n");
  std::string html = Unrtf("--html", rtf);
  // The first "fire" in the HTML is the marked run and the second is the plain one on the next
  // line; both need to be found before the checks below mean anything.
  size_t marked = html.find("fire");
  size_t plain = html.find("fire", marked + 1);
  ASSERT_NE(plain, std::string::npos) << html;
  EXPECT_EQ(Depth(html, marked, "<b>", "</b>"), 1) << html;
  EXPECT_EQ(Depth(html, marked, "<i>", "</i>"), 1);
  EXPECT_EQ(Depth(html, marked, "<u>", "</u>"), 1);
  EXPECT_EQ(LastAttr(html, marked, "color"), "#0080ff");
  EXPECT_EQ(LastAttr(html, marked, "face"), "Arial");
  EXPECT_EQ(Depth(html, plain, "<b>", "</b>"), 0) << html;
  EXPECT_EQ(Depth(html, plain, "<i>", "</i>"), 0);
  EXPECT_EQ(LastAttr(html, plain, "face"), "MS Sans Serif");
}

TEST(RichText, EditsKeepFormatsInPlace) {
  plat::RichText t("abcdef");
  // The bold is on "cd" at 2 and 3; erasing one byte in front and inserting two moves it to 3 and
  // 4, and the inserted bytes are not bold.
  t.SetBold(2, 2, true);  // "cd"
  t.Erase(0, 1);          // "bcdef"
  t.Insert(0, "XY");      // "XYbcdef"
  EXPECT_EQ(t.Text(), "XYbcdef");
  for (size_t i = 0; i < t.Length(); ++i)
    EXPECT_EQ(t.FormatAt(i).bold, i == 3 || i == 4) << i;
  // An erase that runs past the end stops at the end.
  t.Erase(4, 100);
  EXPECT_EQ(t.Text(), "XYbc");
  // Ranges past the end are cut; a size of 0 is refused.
  t.SetItalic(3, 50, true);
  t.SetFontSize(0, 4, 0);
  EXPECT_TRUE(t.FormatAt(3).italic);
  // The refused size leaves character 0 at the default of 17 half points.
  EXPECT_EQ(t.FormatAt(0).halfPoints, 17);
}

TEST(RichText, SavesBothForms) {
  ts::ScratchDir dir("richsave");
  plat::RichText t("x\r\ny");
  ASSERT_TRUE(t.SavePlainText(dir / "a.ORG"));
  ASSERT_TRUE(t.SaveRtf(dir / "b.ORG"));
  EXPECT_EQ(ts::ReadFile(dir / "a.ORG"), "x\r\ny");
  EXPECT_EQ(ts::ReadFile(dir / "b.ORG"), t.ToRtf());
  // Saving into a missing folder fails rather than creating the folder.
  EXPECT_FALSE(t.SaveRtf(dir / "missing/c.ORG"));
}

}  // namespace
