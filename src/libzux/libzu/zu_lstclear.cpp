#include "libzux/libzux.h"

// Releases every node of the list held in the slot lst and leaves null in
// the slot (the slot itself is not released). Nothing when lst or del is
// null.
void zu_lstclear(t_list **lst, void (*del)(void *)) {
    if (!lst || !del)
        return;
    while (*lst) {
        t_list *const next = (*lst)->next;
        zu_lstdelone(*lst, del);
        *lst = next;
    }
}
