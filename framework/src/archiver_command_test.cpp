/*
 * Tests template expansion, running the real /bin/sh through popen wherever quoting matters. Each
 * hostile value must come back as exactly one argument, and a marker file must never appear. It
 * also checks macro matching without regard to case, the limit of 254 replacements, and how
 * PrepareCommand splits a template.
 */
#include "archiver_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/harness.h"

namespace tv::archiver {
namespace {

// What /bin/sh makes of `printf '%s|' ARGS`: each argument followed by '|'.
std::string ShellArgs(const std::string& args) {
  // printf repeats its format for every argument, so each argument ends in one '|'. An argument
  // that was split or merged shows up as an extra or missing '|'.
  std::string cmd = "printf '%s|' " + args;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(ArchiverCommand, QuotedValuesStayOneArgument) {
  test::TempDir dir;
  // Any injected command that actually ran would create this file inside the temporary folder.
  std::string pwned = (dir / "PWNED").string();
  const std::string hostile[] = {
      "x; touch " + pwned,
      "$(touch " + pwned + ")",
      "`touch " + pwned + "`",
      "it's a 'quote'",
      "a\"b\\c $HOME * ? [x] ~ & | > <",
      "two\nlines",
      "",
  };
  // The empty value must stay one empty argument, giving just "|".
  for (const std::string& v : hostile) {
    EXPECT_EQ(ShellArgs(ShellQuote(v)), v + "|") << v;
  }
  // The same through macro expansion, with a value that itself holds macro names.
  MacroValues values;
  // Values that hold macro names prove that inserted text is not scanned again. "%ARCHIVE" in
  // upper case must still match.
  values[kArchive] = "%filename'; touch " + pwned + "; '";
  values[kFileName] = "%archive$(touch " + pwned + ")";
  std::string cmd = ExpandMacros("%archive %filename %ARCHIVE", values, true);
  EXPECT_EQ(ShellArgs(cmd),
            *values[kArchive] + "|" + *values[kFileName] + "|" + *values[kArchive] + "|");
  EXPECT_FALSE(std::filesystem::exists(pwned));
}

TEST(ArchiverCommand, MacroReplacement) {
  MacroValues v;
  v[kArchive] = "/a/x.zip";
  v[kTargetSlash] = "/t/";
  v[kTarget] = "/t";
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"e %archive %targetslash", "e /a/x.zip /t/"},
      {"e %TARGETSLASH|%Target|%targetSLASHx", "e /t/|/t|/t/x"},
      {"%target.dir %targetslas", "/t.dir /tslas"},
      {"%filename %source stay", "%filename %source stay"},  // no value: kept as written
      {"100% %", "100% %"},
  };
  // "%targetslas" is not "%targetslash", so "%target" matches there and "slas" is copied as
  // written.
  for (const Case& c : cases) EXPECT_EQ(ExpandMacros(c.text, v, false), c.want) << c.text;

  // At most 254 replacements of one macro.
  std::string many;
  for (int i = 0; i < 300; ++i) many += "%target";
  std::string want;
  // Of 300 copies, the first 254 become "/t" and the last 46 stay "%target".
  for (int i = 0; i < 300; ++i) want += i < 254 ? "/t" : "%target";
  EXPECT_EQ(ExpandMacros(many, v, false), want);
}

TEST(ArchiverCommand, TemplateForms) {
  test::TempDir dir;
  // A relative directory is made absolute against this folder, so its expected value is built from
  // it.
  std::string cwd = std::filesystem::current_path().string();
  MacroValues v;
  v[kArchive] = "/out/x.arj";
  v[kFileName] = "/in/f.txt";
  v[kSource] = "/in";
  v[kTargetSlash] = "/";
  v[kTarget] = "/";
  struct Case {
    std::string tmpl;
    std::string dir;
    std::string command;
  } cases[] = {
      {"/tmp/Work,arc a %archive %filename", "/tmp/Work", "arc a '/out/x.arj' '/in/f.txt'"},
      {" ,arc e %archive %targetslash", "", "arc e '/out/x.arj' '/'"},
      {"   ,arc e x", "", "arc e x"},
      {"%source,zip -j, -q %archive", "/in", "zip -j, -q '/out/x.arj'"},  // later commas belong
      {"rel/dir/,cmd", cwd + "/rel/dir", "cmd"},
      {"%target,cmd %target", "/", "cmd '/'"},  // a root target stays "/"
      {"/tmp/nocomma %archive", "/tmp/nocomma /out/x.arj", ""},
  };
  // Later commas stay in the command, and a directory part of only blanks gives "". The directory
  // part is expanded without quotes.
  for (const Case& c : cases) {
    PreparedCommand p = PrepareCommand(c.tmpl, v);
    EXPECT_EQ(p.directory, c.dir) << c.tmpl;
    EXPECT_EQ(p.command, c.command) << c.tmpl;
  }
}

}  // namespace
}  // namespace tv::archiver
