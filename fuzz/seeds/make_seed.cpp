// Writes one seed input for a fuzz target: a few leading bytes given in hex (the target's own
// choices), then a stream file, optionally with the byte after every 00 00 01 renamed
// (FROM:TO in hex), so that one codec's stream can stand in for another's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT HEADER-HEX STREAM [FROM:TO ...]\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> out;
    for (const char *h = argv[2]; h[0] && h[1]; h += 2) {
        char byte[3] = {h[0], h[1], 0};
        out.push_back(static_cast<unsigned char>(std::strtoul(byte, nullptr, 16)));
    }
    int rename[256];
    for (int k = 0; k < 256; ++k)
        rename[k] = k;
    for (int a = 4; a < argc; ++a) {
        unsigned from, to;
        if (std::sscanf(argv[a], "%x:%x", &from, &to) != 2 || from > 255 || to > 255) {
            std::fprintf(stderr, "bad rename %s\n", argv[a]);
            return 2;
        }
        rename[from] = static_cast<int>(to);
    }
    std::FILE *in = std::fopen(argv[3], "rb");
    if (!in) {
        std::perror(argv[3]);
        return 1;
    }
    const size_t head = out.size();
    for (int c; (c = std::fgetc(in)) != EOF;) {
        size_t n = out.size() - head;
        if (n >= 3 && out[out.size() - 3] == 0 && out[out.size() - 2] == 0 && out[out.size() - 1] == 1)
            c = rename[c];
        out.push_back(static_cast<unsigned char>(c));
    }
    std::fclose(in);
    std::FILE *f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
