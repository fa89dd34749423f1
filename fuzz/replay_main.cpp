// Runs a fuzz target over saved inputs, without libFuzzer: every file named
// on the command line, and every file inside a folder named there. This is
// how the seed corpora and the inputs of past findings are replayed by the
// normal test run, with the normal compiler and, in the sanitizer build,
// under the sanitizers.

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {
bool read_file(const std::string &path, std::vector<uint8_t> &bytes) {
    uint8_t chunk[65536];
    ssize_t got;
    int fd;

    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return false;
    bytes.clear();
    while ((got = read(fd, chunk, sizeof(chunk))) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    close(fd);
    return got == 0;
}

bool replay(const std::string &path, size_t &count) {
    struct stat st;
    std::vector<uint8_t> bytes;

    if (stat(path.c_str(), &st) == -1) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        DIR *dir = opendir(path.c_str());
        if (!dir)
            return false;
        std::vector<std::string> names;
        while (struct dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(path + "/" + entry->d_name);
        closedir(dir);
        for (const std::string &name : names)
            if (!replay(name, count))
                return false;
        return true;
    }
    if (!read_file(path, bytes)) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    // a copy of exactly the input's size, as libFuzzer gives it
    std::vector<uint8_t> tight(bytes);
    tight.shrink_to_fit();
    LLVMFuzzerTestOneInput(tight.empty() ? nullptr : tight.data(), tight.size());
    count++;
    return true;
}
} // namespace

int main(int ac, char **av) {
    size_t count = 0;

    for (int i = 1; i < ac; i++)
        if (!replay(av[i], count))
            return 1;
    std::printf("replayed %zu inputs\n", count);
    return count > 0 ? 0 : 1;
}
