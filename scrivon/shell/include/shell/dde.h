// The DDE command server: other programs hand the running word processor a command line (an
// Execute on the topic "CommandLine"), which runs the script's "CommandLine" exactly as the
// program's own command line does.  Built on the GUI library's IPC server and connection over a
// Unix-domain socket: the service "Varnel.DDE.SV%d" (the process id) is the socket
// <runtime folder>/ipc-<installation key>/<service> (platform/ipc.h), always an absolute path, so
// that the programs of two installations never meet.
//
// Before the server takes the path: anything there that is not a socket is refused (no DDE, an
// error line; the file is left alone), a socket a server answers on means the name is taken, and
// one nobody answers on is removed.  Only peers of the same user are served (the connection's
// socket credentials); others get every transaction refused.  Connections of clients that went
// away are freed at once.
//
// Texts from clients are untrusted: an Execute only hands its text to "CommandLine" as a string.
//
// GUI thread only (transactions arrive through the GUI library's event loop).
#pragma once

#include <cstdint>
#include <string>

// The GUI library's IPC server on this platform (wxServer names it).
class wxTCPServer;

// Starts a server under the service name: the server, or null (logged) when it cannot start.
wxTCPServer* Start_DDEServer(const char* service);
// Stops and deletes a server (and its connections).
void Stop_DDEServer(wxTCPServer* server);
// The socket path of a running server ("" for null).
std::string DDE_ServerPath(wxTCPServer* server);
// Connections a server holds now.
int DDE_ConnectionCount(wxTCPServer* server);
// The user whose peers the servers serve (this process's real user by default).
void DDE_SetServedUser(uint32_t uid);
// Where an Execute's text goes (a program that is no script host has its own); null puts back
// Received_CommandLine.
void DDE_SetExecuteHandler(void (*handler)(const std::string& text));

// The program's server through Shell_StartHooks (StartDDEServer, StopDDEServer).
void Install_DDEServer();
wxTCPServer* DDE_MainServer();
