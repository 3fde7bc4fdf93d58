#pragma once

// Makes the calling thread yield to the program's own threads (the poll, the
// windows) whenever they want the processor: for workers that read a
// recording in the background.
void lowerThisThread();
