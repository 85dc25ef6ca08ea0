// The control page of a running live job (orvane live --control-http): the
// page's server (orv::controlpage::CControlPage) in front of the job's live
// control, its figures, its preview and its snapshots.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "controlpage.h"
#include "livecontrol.h"
#include "livetarget.h"

class CLivePage {
 public:
  CLivePage() = default;
  ~CLivePage();
  CLivePage(const CLivePage&) = delete;
  CLivePage& operator=(const CLivePage&) = delete;

  // Serves on address:port: the page's command lines go to commands, its
  // figures, preview and snapshots come from run. settings: the controls'
  // settings at start; hlsPlaylist: the job's HLS playlist, "" for none.
  // False with *why set.
  bool Start(const std::string& address, int port, CLiveControl* commands, CLiveRunControl* run,
             std::map<std::string, std::string> settings, const std::string& hlsPlaylist, std::string* why);
  // Ends the server and removes the snapshots' folder.
  void Stop();
  // The URL to open; it holds the token.
  std::string Url() const { return m_page.Url(); }

 private:
  bool Preview(std::vector<unsigned char>* jpeg);
  bool Snapshot(std::vector<unsigned char>* jpeg, std::string* why);

  orv::controlpage::CControlPage m_page;
  CLiveControl* m_commands = nullptr;
  CLiveRunControl* m_run = nullptr;
  std::string m_folder;  // private (0700): the snapshots go there
  std::mutex m_snapshotLock;  // one snapshot at a time
};
