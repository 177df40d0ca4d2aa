// Manual pages made from the help texts, so that the two say the same: `earstage help --man
// [COMMAND]` prints one in roff (man(7)), and the build writes them all with it.
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"

namespace earstage::cli {
namespace {

struct Summary {
  const char* command;
  const char* page;  // the page's name
  const char* what;
};

constexpr Summary kSummaries[] = {
    {"", "earstage", "render recordings for headphones with the earstage virtualizer"},
    {"render", "earstage-render", "render sound files for headphones"},
    {"stream", "earstage-stream", "render raw stereo from standard input to standard output"},
    {"ir", "earstage-ir", "write the built-in impulse responses as WAV files, or draw responses"},
    {"formats", "earstage-formats", "list the rendering formats and the file formats"},
    {"check", "earstage-check", "test one rendering format"},
    {"help", "earstage-help", "print the help of earstage or of one of its commands"},
};

// Text as roff reads it literally: backslashes escaped, a leading dot or quote kept from being a
// request, and hyphens as the minus signs that options are typed with.
std::string Escape(const std::string& line) {
  std::string out;
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) out = "\\&";
  for (const char c : line) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

bool IsHeading(const std::string& line) {
  return !line.empty() && line.back() == ':' && line[0] != ' ' && line.size() < 30 &&
         line.find(' ') == line.rfind(' ');  // one or two words: "Options:", "Exit status:"
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

}  // namespace

std::vector<std::string> ManualPages() {
  std::vector<std::string> pages;
  for (const Summary& s : kSummaries) pages.push_back(s.command);
  return pages;
}

std::string ManualPageName(const std::string& command) {
  for (const Summary& s : kSummaries) {
    if (command == s.command) return s.page;
  }
  return "";
}

std::string ManualPage(const std::string& command) {
  const char* help = HelpText(command);
  const Summary* summary = nullptr;
  for (const Summary& s : kSummaries) {
    if (command == s.command) summary = &s;
  }
  if (help == nullptr || summary == nullptr) return "";
  std::vector<std::string> lines;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  std::ostringstream out;
  out << ".\\\" Made from 'earstage help" << (command.empty() ? "" : " " + command)
      << "' by 'earstage help --man'; edit the help text, not this.\n"
      << ".TH " << Upper(summary->page) << " 1 \"\" \"earstage " EARSTAGE_VERSION
      << "\" \"User Commands\"\n"
      << ".SH NAME\n"
      << Escape(summary->page) << " \\- " << Escape(summary->what) << "\n";
  std::vector<std::string> description;  // the program's opening paragraph, before its usage
  std::size_t i = 0;
  for (; i < lines.size() && lines[i].rfind("usage: ", 0) != 0; ++i) {
    if (!lines[i].empty()) description.push_back(lines[i]);
  }
  out << ".SH SYNOPSIS\n.nf\n";
  for (; i < lines.size() &&
         (lines[i].rfind("usage: ", 0) == 0 || lines[i].rfind("       earstage", 0) == 0);
       ++i) {
    const std::string usage = lines[i].substr(lines[i].find("earstage"));
    out << Escape(usage) << "\n";
  }
  out << ".fi\n.SH DESCRIPTION\n";
  for (const std::string& line : description) out << Escape(line) << "\n";
  bool indented = false;  // inside a block of indented lines, kept as they are laid out
  bool fresh = true;      // at the start of a section, where no paragraph break is needed
  for (; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const bool indent = line.rfind("  ", 0) == 0;
    if (indented && !indent) {
      out << ".fi\n.RE\n";
      indented = false;
    }
    if (line.empty()) {
      if (!fresh) out << ".PP\n";
      fresh = true;
      continue;
    }
    if (IsHeading(line)) {
      out << ".SH " << Upper(line.substr(0, line.size() - 1)) << "\n";
      fresh = true;
      continue;
    }
    if (line.rfind("Exit status: ", 0) == 0) {
      out << ".SH EXIT STATUS\n" << Escape(line.substr(13)) << "\n";
      fresh = false;
      continue;
    }
    if (indent && !indented) {
      out << ".RS\n.nf\n";
      indented = true;
    }
    out << Escape(indent ? line.substr(2) : line) << "\n";
    fresh = false;
  }
  if (indented) out << ".fi\n.RE\n";
  if (command.empty()) {
    out << ".SH SEE ALSO\n";
    for (const Summary& s : kSummaries) {
      if (*s.command != '\0') out << ".BR " << s.page << " (1)\n";
    }
  } else {
    out << ".SH SEE ALSO\n.BR earstage (1)\n";
  }
  return out.str();
}

}  // namespace earstage::cli
