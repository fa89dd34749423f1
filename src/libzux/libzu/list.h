#ifndef KORVAT_LIBZUX_LIST_H
#define KORVAT_LIBZUX_LIST_H

// One node of a singly linked list. A list is held through a slot: a pointer
// to the pointer to its first node; an empty list is a slot holding null.
struct s_list {
    void *content;
    struct s_list *next;
};
using t_list = s_list;

t_list *zu_lstnew(void *content);
int zu_lstsize(t_list *lst);
t_list *zu_lstlast(t_list *lst);
void zu_lstadd_back(t_list **lst, t_list *new_node);
void zu_lstdelone(t_list *lst, void (*del)(void *));
void zu_lstclear(t_list **lst, void (*del)(void *));

#endif
