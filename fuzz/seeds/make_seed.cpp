// Writes one seed input for a fuzz target: a few leading bytes given in hex (the target's own
// choices), then a stream file, changed as the further arguments say:
//   FROM:TO     the byte after every 00 00 01 renamed (hex), so that one codec's stream can stand
//               in for another's;
//   from:XX     the stream from its first 00 00 01 XX on (hex), its headers dropped;
//   zeros:N     N zero bytes put before the stream.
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
    int startAt = -1;
    unsigned zeros = 0;
    for (int a = 4; a < argc; ++a) {
        unsigned from, to;
        if (std::sscanf(argv[a], "from:%x", &from) == 1 && from <= 255) {
            startAt = static_cast<int>(from);
        } else if (std::sscanf(argv[a], "zeros:%u", &zeros) == 1) {
        } else if (std::sscanf(argv[a], "%x:%x", &from, &to) == 2 && from <= 255 && to <= 255) {
            rename[from] = static_cast<int>(to);
        } else {
            std::fprintf(stderr, "bad argument %s\n", argv[a]);
            return 2;
        }
    }
    out.insert(out.end(), zeros, 0);
    std::FILE *in = std::fopen(argv[3], "rb");
    if (!in) {
        std::perror(argv[3]);
        return 1;
    }
    std::vector<unsigned char> s;
    for (int c; (c = std::fgetc(in)) != EOF;) {
        if (s.size() >= 3 && s[s.size() - 3] == 0 && s[s.size() - 2] == 0 && s[s.size() - 1] == 1) {
            if (startAt == c) {
                s.assign({0, 0, 1});
                startAt = -1;
            }
            c = rename[c];
        }
        s.push_back(static_cast<unsigned char>(c));
    }
    out.insert(out.end(), s.begin(), s.end());
    std::fclose(in);
    std::FILE *f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
