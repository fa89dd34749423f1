#include <cstdlib>

#include "libzux/libzux.h"

// Releases one node: del on its content when there is content, then the
// node itself. Nothing when lst or del is null.
void zu_lstdelone(t_list *lst, void (*del)(void *)) {
    if (!lst || !del)
        return;
    if (lst->content)
        del(lst->content);
    free(lst);
}
