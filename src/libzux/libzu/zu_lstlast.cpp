#include "libzux/libzux.h"

// The last node of the list that starts at lst; null for null.
t_list *zu_lstlast(t_list *lst) {
    if (!lst)
        return nullptr;
    while (lst->next)
        lst = lst->next;
    return lst;
}
