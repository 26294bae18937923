# Stand-in for the older (Live 10) control-surface framework's base class.
from stub_surface import surface_class

ControlSurface = surface_class("_Framework")
