// The console both programs print their lines on belongs to the user: it may be closed, a
// file, or a pipe whose reader goes away. None of these may hang or end a program.
#pragma once

// To be called first thing in main, before anything opens a file or prints. Opens each of
// descriptors 0, 1 and 2 that is closed on /dev/null, so that no later file or X connection
// takes that number and receives console text; makes standard output line-buffered, so that
// every line reaches a file or pipe when it is printed; and ignores SIGPIPE, so that a
// console pipe whose reader has gone only makes writes fail, which the programs ignore as
// they ignore every console write.
void prepareConsole();
