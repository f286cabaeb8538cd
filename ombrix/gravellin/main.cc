// pellucor: one admin request to the local admin server per run.
#include <string>
#include <vector>

#include "ombrix/gravellin/adminclient/status.h"
#include "ombrix/gravellin/command/command.h"
#include "ombrix/gravellin/command/exit.h"
#include "ombrix/logger/logger.h"
#include "ombrix/netclient/errors.h"

int main(int argc, char** argv) {
  namespace command = ombrix::gravellin::command;
  // Before anything opens a descriptor, so none can take a standard one.
  command::SetUpStandardStreams();
  // Start-up in dependency order: the logger, then the fixed error values of
  // the transport and of the admin client (each set is made whole, in its
  // declared order, on first use; the protocol's tables and registrations
  // were made before main), then the command tree.
  ombrix::logger::DefaultLogger();
  ombrix::netclient::ErrRequestTimedOut();
  ombrix::gravellin::adminclient::ErrUnknown();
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
