// hostsim: the simulated host DJ application. It lays out the host's block (kind 3), writes
// values and requests into it, starts the engine beside it, and checks what the engine answers
// in its own block (kind 4), on its standard output and in its output window.
//
//   hostsim [--engine PATH] [--unique-prefix] [-c COMMAND]... [SCRIPT]
//
// --unique-prefix adds hostsim's process id to TURNVANE_SHM_PREFIX (for the engine too).
// Without SCRIPT and -c, the script is read from standard input. The engine defaults to
// turnvane-video beside hostsim. Exit status 0 when every line succeeded; 1 at the first line
// that failed (the engine is stopped then). Commands, one a line ("#" comments, $VAR expanded):
//
//   output [NAME]                        the output unit (instance 0; name "out")
//   unit NAME deck|effect|fader|other PARENT RECORD
//                                        a unit whose instance PARENT's RECORD names
//   finish                               close and publish the layout
//   set UNIT RECORD int|double|text|narrow VALUE
//                                        text: UTF-16 with a NUL; narrow: the bytes and a NUL
//   set UNIT RECORD floats F... | units HEX... | fill HEX...
//                                        32-bit floats; UTF-16 units as given (no NUL added);
//                                        the whole payload repeating the units (no NUL left)
//                                        UNIT may be UNIT/ID/INSTANCE, a container nested in it,
//                                        or overlay-text / overlay-picture (1536/1, 1792/1)
//   request UNIT CODE [COUNT [BODY]]     COUNT messages {CODE, 0, 0} on the unit's ring (BODY:
//                                        text carried as the body; none by default)
//   engine start [PATH] | wait-block [MS] | wait-line MS TEXT
//   engine rss LABEL                     print the engine's resident size (VmRSS) with LABEL,
//                                        its change since the first such line and its peak
//   engine stop MS STATUS                SIGTERM; the engine must end within MS with STATUS
//   engine pause | resume                hold every thread of the engine still (SIGSTOP, until
//                                        it has stopped) and let it go on (SIGCONT)
//   engine exited MS STATUS              the engine ends by itself (STATUS -1: any non-zero)
//   second-engine start | wait-line MS TEXT | no-line TEXT | exited MS STATUS
//                                        a second engine beside the first (no-line: it has
//                                        not printed TEXT so far)
//   foreign-engine-block                 the engine's block name held by another user (root)
//   shrink host|engine 0|page|tree       truncate a block under everyone who maps it: to
//                                        nothing, to one page, to one word past its tree
//   screensaver held|free MS             with the server's timeout at 1 s: held: the screen
//                                        saver stays off for MS; free: it comes on within MS
//   expect-int ID/INSTANCE RECORD OP VALUE [MS]      a record of the engine's block (OP: == != > >=
//   < <=);
//                                        ID/INSTANCE "root" for a root record (int or u32)
//   expect-double ID/INSTANCE RECORD OP VALUE [MS]
//   expect-order ID/INSTANCE...          containers in the engine's block in this order
//   expect-absent ID/INSTANCE...
//   expect-message ID/INSTANCE CODE [MS] read that container's reply ring until CODE arrives
//   count-messages ID/INSTANCE CODE MS OP N
//   clear-messages ID/INSTANCE
//   expect-block-gone [MS]               the engine's block name was removed
//   window title TEXT | expect X Y W H [MS] | expect-state viewable|unmapped [MS] | close
//   window key KEYSYM | double-click     input through XTest over the window ("F" is shift+f)
//   window focus | unfocus               give the window the input focus, or take it away
//   window screenshot FILE               the output window's pixels as PNG
//   window expect-pixel X Y R G B [TOL [MS]]
//                                        the window's pixel at X,Y within TOL (24) of R G B
//   window expect-match X Y X2 Y2 [TOL [MS]]
//                                        the window's pixels at X,Y and X2,Y2 agree within TOL (24)
//   dump                                 print the engine's output records and containers
//   effects [OP N]                       print the engine's effect list (and check its count)
//   effects order ID...                  the list holds these ids in this order (0x.. allowed)
//   preview INSTANCE [FILE.ppm]          print a preview frame's size (and save its pixels)
//   preview INSTANCE expect-pixel X Y R G B [TOLERANCE [MS]]
//                                        a preview pixel (row 0 at the picture's top) within
//                                        TOLERANCE (24) before MS (the default wait)
//   preview INSTANCE expect-frames OP N [MS]
//                                        the preview's frame counter
//   host-quit                            close the host's block as a host that quits does
//   ramp UNIT RECORD FROM TO MS          a double moving from FROM to TO over MS (about 60 Hz)
//   write-png FILE W H R G B             a picture of one colour for the engine to load
//   file copy FROM TO | rename FROM TO | truncate FILE BYTES | remove FILE | fifo FILE
//                                        change a file the engine plays (copy writes over TO
//                                        in place, rename replaces it; fifo makes a FIFO)
//   sleep MS | print TEXT
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "HostScript.h"
#include "platform/DataFolders.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string engine = DataFolders::ExecutableFolder() + "/turnvane-video";
    std::vector<std::string> commands;
    std::string script;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--engine") && i + 1 < argc) {
            engine = argv[++i];
        } else if (!std::strcmp(argv[i], "--unique-prefix")) {
            // Block names of this run alone: TURNVANE_SHM_PREFIX + our process id, inherited by
            // the engine, so runs of the same script in other trees never meet.
            const char* prefix = std::getenv("TURNVANE_SHM_PREFIX");
            const std::string unique =
                std::string(prefix ? prefix : "") + std::to_string(getpid()) + "_";
            setenv("TURNVANE_SHM_PREFIX", unique.c_str(), 1);
        } else if (!std::strcmp(argv[i], "-c") && i + 1 < argc) {
            commands.push_back(argv[++i]);
        } else if (!std::strcmp(argv[i], "--help") || argv[i][0] == '-') {
            std::printf(
                "usage: hostsim [--engine PATH] [--unique-prefix] [-c COMMAND]... [SCRIPT]\n");
            return argv[i][1] == '-' && !std::strcmp(argv[i], "--help") ? 0 : 2;
        } else {
            script = argv[i];
        }
    }
    HostScript host(engine);
    int number = 0;
    auto run = [&](const std::string& line) {
        ++number;
        if (host.RunLine(line, number)) return true;
        host.Finish();
        return false;
    };
    for (const std::string& command : commands)
        if (!run(command)) return 1;
    if (!script.empty() || commands.empty()) {
        std::ifstream file;
        if (!script.empty()) {
            file.open(script);
            if (!file) {
                std::printf("hostsim: cannot read %s\n", script.c_str());
                return 2;
            }
        }
        std::istream& in = script.empty() ? std::cin : file;
        std::string line;
        while (std::getline(in, line))
            if (!run(line)) return 1;
    }
    host.Finish();
    std::printf("hostsim: done\n");
    return 0;
}
