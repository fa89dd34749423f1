// Lists the descriptors that this process holds open, as "fds: 0 1 2".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <vector>

int main() {
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return 1;
    // The listing itself holds a descriptor open, which appears in the directory and has to be
    // left out.
    int own = dirfd(dir);
    std::vector<int> fds;
    while (struct dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        int fd = std::atoi(entry->d_name);
        if (fd != own)
            fds.push_back(fd);
    }
    closedir(dir);
    // readdir promises no order; sorting the numbers, not the names, puts 2 before 10.
    std::sort(fds.begin(), fds.end());
    std::printf("fds:");
    for (int fd : fds)
        std::printf(" %d", fd);
    std::printf("\n");
    return 0;
}
