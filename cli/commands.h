// The earstage command's sub-commands. Each takes the arguments after its name and returns the exit
// status: 0 success, 1 a failed job, 2 bad usage (thrown as UsageError), 128 + signal when
// interrupted.
#pragma once

#include <string>
#include <vector>

namespace earstage::cli {

int RunCommandLine(const std::vector<std::string>& args);

int RenderCommand(const std::vector<std::string>& args);
int StreamCommand(const std::vector<std::string>& args);
int IrExportCommand(const std::vector<std::string>& args);
int IrPlotCommand(const std::vector<std::string>& args);
int FormatsCommand(const std::vector<std::string>& args);
int CheckCommand(const std::vector<std::string>& args);

// The help of one command ("" for the whole program), or null for an unknown command.
const char* HelpText(const std::string& command);

// The manual page of a command ("" for the whole program) in roff, made from its help text; ""
// for an unknown command. ManualPages lists the commands that have one, ManualPageName gives a
// page's name ("earstage-render").
std::string ManualPage(const std::string& command);
std::vector<std::string> ManualPages();
std::string ManualPageName(const std::string& command);

class Arguments;

// The rates the library renders at in mode, lowest first.
std::vector<int> RenderingRates(int mode);

// The value of --rate, 0 when it is absent; throws UsageError unless the library renders at it in
// mode.
int RateOption(const Arguments& arguments, int mode);

// Creates folder and the folders above it that are missing, as mkdir -p does; throws JobError
// naming it when one cannot be made or is not a folder.
void CreateFolders(const std::string& folder);

}  // namespace earstage::cli
