"""ostrel: XML trees as Python objects."""
