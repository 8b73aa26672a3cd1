// The system's text for the last error of the calling thread.
#pragma once

extern "C" {
// Formats the message of errno into a 256-byte buffer of the process and returns it.  Two calls
// return the same buffer; the text is the later call's.
const char* Last_Error_Text(void);
}
