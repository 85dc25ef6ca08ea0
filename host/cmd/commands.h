// Subcommands of the orvane host program. Each returns the process exit status:
// 0 success, 1 failed job, 2 bad arguments.
#pragma once

int CmdOverlay(int argc, char** argv);
int CmdPicture(int argc, char** argv);
int CmdRegister(int argc, char** argv);
int CmdUnregister(int argc, char** argv);
int CmdFilters(int argc, char** argv);
int CmdCues(int argc, char** argv);
int CmdStamp(int argc, char** argv);
int CmdExportRead(int argc, char** argv);
int CmdMix(int argc, char** argv);
int CmdPage(int argc, char** argv);
int CmdLive(int argc, char** argv);
