#include <cstdlib>

#include "libzux/libzux.h"

// New node holding content, with no next node; null on allocation failure.
t_list *zu_lstnew(void *content) {
    t_list *node = (t_list *)malloc(sizeof(t_list));
    if (!node)
        return nullptr;
    node->content = content;
    node->next = nullptr;
    return node;
}
