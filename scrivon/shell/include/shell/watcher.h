// The main frame's file-system watcher (wxFileSystemWatcher, inotify) and the GUI side of the
// application timer (apptimer.h): buffers whose files another program changed are checked and
// reloaded through the editor's Check_Files_Changed.
//
// GUI thread only; the watcher's events come through the frame's event queue.
#pragma once

#include <string>
#include <vector>

class wxFrame;

// Fills Shell_WatcherHooks and the editor's load notice (the start-up calls it).
void Install_Watcher();
// MyFrame::CreateWatcher's wrapper: false when the frame already has one (or there is no frame);
// else the watcher made with every file-backed buffer's folder (names not beginning with "*").
bool Frame_CreateWatcher(wxFrame* frame);
// MyFrame::RemoveWatcher (logs when there is none).
void Frame_RemoveWatcher();
bool Frame_HasWatcher();
// MyFrame::AddEntry: type 2 the file's folder, type 3 the folder and every folder below it.
void Frame_AddEntry(int type, const char* path);
// The folders watched now (for tests), as the GUI library reports them.
std::vector<std::string> Frame_WatchedPaths();
// The frame's destructor: AutoReload set to 0 and the watcher removed.
void Watcher_FrameClosing();
