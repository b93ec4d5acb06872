// What the chunker benchmarks share: real encoder streams, made by ffmpeg into a temporary
// folder when first asked for and read back through a file as callers read them; ffmpeg's own
// pass over the same file ("ffmpeg -i FILE -c copy -f null -") timed beside the chunker; and a
// closing table of both rates and their ratio (the medians of the repetitions).
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace benchstreams {

// Runs a command with its standard input, output and error on /dev/null; true when it exits 0.
inline bool Run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&io, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &io, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&io);
    if (rc != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline const std::string &Folder()
{
    // A plain array: it outlives every object destroyed at exit, so the folder can go last.
    static char dir[] = "/tmp/quellar_bench_XXXXXX";
    static const std::string made = [] {
        if (!mkdtemp(dir)) {
            perror("mkdtemp");
            exit(1);
        }
        atexit([] { std::filesystem::remove_all(dir); });
        return std::string(dir);
    }();
    return made;
}

inline size_t SizeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (size_t)st.st_size : 0;
}

// A stream of `frames` pictures of testsrc2 at `size` with light noise (so that pictures differ
// as camera pictures do), encoded with the given options; made once per process.
inline std::string Encoded(const std::string &file, const std::string &size, int frames,
                           const std::vector<std::string> &options)
{
    static std::map<std::string, std::string> made;
    auto it = made.find(file);
    if (it != made.end())
        return it->second;
    std::string path = Folder() + "/" + file;
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + size + ":rate=25", "-frames:v",
                                     std::to_string(frames), "-vf", "noise=alls=8:allf=t"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    if (!Run(args) || SizeOf(path) == 0) {
        fprintf(stderr, "ffmpeg could not make %s\n", file.c_str());
        exit(1);
    }
    made[file] = path;
    return path;
}

// ffmpeg reading the file, splitting it into packets with its own parser and throwing them
// away: one run per iteration, process start included.
inline void FfmpegCopy(benchmark::State &state, const std::string &path)
{
    for (auto _ : state) {
        if (!Run({"ffmpeg", "-nostdin", "-i", path, "-c", "copy", "-f", "null", "-"}))
            state.SkipWithError("ffmpeg failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)SizeOf(path));
}

// The benchmarks of one codec, named "<codec>/chunker" and "<codec>/ffmpeg".
inline void Register(const std::string &codec, void (*chunker)(benchmark::State &, std::string),
                     std::string (*stream)(), bool withFfmpeg = true)
{
    benchmark::RegisterBenchmark((codec + "/chunker").c_str(), [=](benchmark::State &s) { chunker(s, stream()); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    if (withFfmpeg)
        benchmark::RegisterBenchmark((codec + "/ffmpeg").c_str(), [=](benchmark::State &s) { FfmpegCopy(s, stream()); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

// The console report, plus the medians kept for the closing table.
class Reporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, std::map<std::string, double>> medians; // codec -> tool -> bytes/s

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.aggregate_name != "median" || r.error_occurred)
                continue;
            std::string name = r.run_name.function_name;
            size_t slash = name.find('/');
            auto bps = r.counters.find("bytes_per_second");
            if (slash != std::string::npos && bps != r.counters.end())
                medians[name.substr(0, slash)][name.substr(slash + 1)] = bps->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

inline int Main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n%-8s %14s %14s %8s\n", "codec", "chunker MB/s", "ffmpeg MB/s", "ratio");
    for (const auto &[codec, tools] : reporter.medians) {
        auto c = tools.find("chunker"), f = tools.find("ffmpeg");
        if (c == tools.end())
            continue;
        if (f == tools.end())
            printf("%-8s %14.0f %14s %8s\n", codec.c_str(), c->second / 1e6, "-", "-");
        else
            printf("%-8s %14.0f %14.0f %7.1fx\n", codec.c_str(), c->second / 1e6, f->second / 1e6,
                   c->second / f->second);
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace benchstreams
