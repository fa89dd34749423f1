#include "libzux/libzux.h"

// Number of nodes from lst to the end; 0 for null.
int zu_lstsize(t_list *lst) {
    int size = 0;
    while (lst) {
        size++;
        lst = lst->next;
    }
    return size;
}
