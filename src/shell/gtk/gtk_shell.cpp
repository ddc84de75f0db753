int corvyn_gtk_placeholder;
