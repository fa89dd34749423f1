#include "libzux/libzux.h"

// Appends new_node after the last node of the list held in the slot lst;
// on an empty slot new_node becomes the first node. Nothing when either is
// null.
void zu_lstadd_back(t_list **lst, t_list *new_node) {
    if (!lst || !new_node)
        return;
    if (!*lst)
        *lst = new_node;
    else
        zu_lstlast(*lst)->next = new_node;
}
