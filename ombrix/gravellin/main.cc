// pellucor: one admin request to the local admin server per run.
#include <string>
#include <vector>

#include "ombrix/gravellin/command/command.h"
#include "ombrix/logger/logger.h"

int main(int argc, char** argv) {
  namespace command = ombrix::gravellin::command;
  platform::cli::Command& root = command::InitRootCmd();
  command::InitClusterCmd();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (platform::errors::Error err = command::Execute(root, std::move(args))) {
    ombrix::logger::DefaultLogger().Error("adminCommand.Execute failed",
                                          {platform::log::Err(err)});
    return 1;
  }
  return 0;
}
