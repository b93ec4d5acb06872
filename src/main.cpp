/* Entry point: command line, banner, OMX core, logger configuration, then iterations for ever. */
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <OMX_Core.h>

#include "ilclient.h"
#include "msgq.h"

// Fills one IL_ARGS from the command line, does the process-wide set-up once, then hands the same
// structure to Quellar_Example on every pass of an endless loop. parse_args returns only when all
// four options were given and the last file name fits; otherwise it ends the process with status
// 1, so main has no error path for it. The codes of the long options start at 256, above any
// character value, so they cannot collide with the short option letters in the same switch.
enum {
    ArgID_INPUT_FILE = 256,
    ArgID_WIDTH,
    ArgID_HEIGHT,
    ArgID_FRAMERATE,
    ArgID_NUMARGS
};

// Does not return: parse_args goes on after each call as if the line were good, so it relies on
// the exit here.
void usage(IL_ARGS *argsp)
{
    (void)argsp;
    puts("quellar -w <image_width> -h <image_height> -f <frame_rate> -i <input_file> "
         "-g <gfx on/off> -d <0/1>\n"
         "-i | --input           input filename \n"
         "-w | --width           image width \n"
         "-h | --height          image height \n"
         "-f | --framerate       decode frame rate - max 60 ");
    puts(" example : ./quellar -i sample.yuv -w 1920 -h 1080 -f 30 ");
    exit(1);
}

void parse_args(int argc, char **argv, IL_ARGS *argsp)
{
    const char shortOptions[] = "i:w:h:f:";
    static const struct option longOptions[] = {
        {"input", required_argument, NULL, ArgID_INPUT_FILE},
        {"width", required_argument, NULL, ArgID_WIDTH},
        {"height", required_argument, NULL, ArgID_HEIGHT},
        {"framerate", required_argument, NULL, ArgID_FRAMERATE},
        {0, 0, 0, 0}};
    // Flags record that an option was given, since its value cannot tell: a width of 0 may have
    // been typed.
    int flagInput = 0, flagWidth = 0, flagHeight = 0, flagFrameRate = 0;
    int inputTooLong = 0;
    int index;
    int c;

    for (;;) {
        c = getopt_long(argc, argv, shortOptions, longOptions, &index);
        if (c == -1) {
            break;
        }
        switch (c) {
        case 'i':
        case ArgID_INPUT_FILE:
            /* Only the last name given counts: one too long to fit is refused below if it is
             * that one. */
            inputTooLong = strlen(optarg) >= sizeof(argsp->input_file);
            if (!inputTooLong) {
                // The length was checked above, so strncpy pads the rest with zeros and ends the
                // string, even over a longer earlier name.
                strncpy(argsp->input_file, optarg, sizeof(argsp->input_file));
            }
            flagInput = 1;
            break;
        case 'w':
        case ArgID_WIDTH:
            // atoi stops at the first character that is no digit: "12x" gives 12, "abc" gives 0.
            argsp->width = atoi(optarg);
            flagWidth = 1;
            break;
        case 'h':
        case ArgID_HEIGHT:
            argsp->height = atoi(optarg);
            flagHeight = 1;
            break;
        case 'f':
        case ArgID_FRAMERATE:
            argsp->frame_rate = atoi(optarg);
            flagFrameRate = 1;
            break;
        default:
            usage(argsp);
        }
    }
    // GNU getopt moves operands behind the options, so a stray word anywhere in the line leaves
    // optind below argc.
    if (optind < argc) {
        usage(argsp);
    }
    if (!flagInput || !flagWidth || !flagHeight || !flagFrameRate) {
        usage(argsp);
    }
    /* A cut name would name another file. */
    if (inputTooLong) {
        fprintf(stderr, "input file name is too long: at most %d characters\n",
                (int)sizeof(argsp->input_file) - 1);
        exit(1);
    }
    printf("input file: %s\n", argsp->input_file);
    printf("width: %d\n", argsp->width);
    printf("height: %d\n", argsp->height);
    printf("frame_rate: %d\n", argsp->frame_rate);
}

int main(int argc, char **argv)
{
    IL_ARGS args;
    ConfigureLogger logCfg;
    int iterations;

    memset(&args, 0, sizeof(args));
    parse_args(argc, argv, &args);

    puts(" Quellar example ");
    puts("===============================");

    signal(SIGINT, IL_ClientSIGINTHandler);

    OMX_Init();
    printf(" OMX_Init completed \n ");

    logCfg.enableAnalysisEvents = 0;
    logCfg.enableStatusLogger = 1;
    logCfg.debugLevel = 1;
    configureLoggerClient(2, &logCfg);
    configureLoggerClient(1, &logCfg);

    iterations = 0;
    for (;;) {
        printf("Num of iterations: %i \n", iterations);
        Quellar_Example(&args);
        iterations++;
    }
    return 0;
}
