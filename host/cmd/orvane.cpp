// orvane: the native host program, one subcommand per job.
#include <stdio.h>
#include <string.h>

#include "cmdutil.h"
#include "commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

const Command kCommands[] = {
    {"overlay", CmdOverlay, "draw an overlay description onto a frame and write it as BMP"},
    {"picture", CmdPicture, "load a picture file, scale it and write it as BMP"},
    {"register", CmdRegister, "register a filter library (its DllRegisterServer)"},
    {"unregister", CmdUnregister, "unregister a filter library (its DllUnregisterServer)"},
    {"filters", CmdFilters, "list the registered filters"},
    {"cues", CmdCues, "stream script commands from the script stream source and print them"},
    {"stamp", CmdStamp, "run a video through the watermark filter and write it"},
    {"export-read", CmdExportRead, "wait for a frame the watermark filter exports, write it as BMP"},
    {"mix", CmdMix, "mix one or two videos through the video mixer and write the result"},
    {"live", CmdLive, "the live job: desktop and camera mixed, stamped and captioned, written as H.264"},
    {"page", CmdPage, "open the video mixer's settings page headless, type into it and apply"},
};

void Usage(FILE* out) {
  fprintf(out, "usage: orvane COMMAND [ARGS...]\n\ncommands:\n");
  for (const Command& c : kCommands) fprintf(out, "  %-10s %s\n", c.name, c.summary);
  fprintf(out, "\n'orvane COMMAND --help' describes each command; 'orvane --version' gives the version.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr);
    return 2;
  }
  if (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h") || !strcmp(argv[1], "help")) {
    Usage(stdout);
    return 0;
  }
  if (!strcmp(argv[1], "--version")) {
    printf("orvane %s\n", orv::host::Version());
    return 0;
  }
  for (const Command& c : kCommands) {
    if (strcmp(argv[1], c.name) != 0) continue;
    orv::host::SetCommandName(c.name);
    return c.run(argc - 1, argv + 1);
  }
  fprintf(stderr, "orvane: unknown command '%s'\n", argv[1]);
  Usage(stderr);
  return 2;
}
