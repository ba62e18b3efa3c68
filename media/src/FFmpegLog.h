// Where FFmpeg's own log lines go: through the platform log (standard error, Log.h), and only
// those of FFmpeg's panic and fatal levels. Its errors and warnings are about the input ("moov
// atom not found" for a damaged file) or an encoder's chatter, and every reader and writer of
// this library reports its failures itself; FFmpeg's default, printing them to standard error,
// would fill the agent server's log channel, which the frame child shares.
//
// install() sets the process-wide callback, once; the readers, writers and the scaler of this
// library call it before they use FFmpeg. Safe on any thread; FFmpeg may call the callback on
// its decoder threads.
#pragma once

namespace varn::FFmpegLog {

void install();

}  // namespace varn::FFmpegLog
