// orv-server: the host program of libORV23-Server. The arguments become one command line, each
// quoted as the server's command-line parser reads it back, so that every word arrives as given (an
// empty one cannot: no line holds it). "-slave" is the role activation starts for a main: it serves
// the channel that its other arguments name.
#include <strings.h>

#include "KXCommandLine.h"
#include "KXError.h"
#include "KXString.h"
#include "ORVServer/ORVServerEntry.h"
#include "ServerSlave/ORVServerSlave.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if ((argv[i][0] == '-' || argv[i][0] == '/') && strcasecmp(argv[i] + 1, "slave") == 0) {
            return ORVServerSlave_Main(argc, argv);
        }
    }
    KXString line;
    for (int i = 0; i < argc; ++i) {
        KXString word;
        word.SetFromUTF8(argv[i]);
        if (i > 0) {
            line += u' ';
        }
        line += KXCommandLine::Quote(word);
    }
    return ORVServer_WinMain(line.c_str());
}
